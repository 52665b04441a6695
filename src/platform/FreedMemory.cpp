#include "platform/FreedMemory.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void SetUpAllocator()
{
#if defined(__GLIBC__)
    // The C library raises its trim threshold as large blocks come and go (up to 64 MiB), and a
    // heap's free end below it stays resident: a fixed 4 MiB holds instead. A fixed trim
    // threshold also fixes the mmap threshold, at 128 KiB unless set: every larger block (an
    // attachment's bytes, its encoded text) was mapped and unmapped at each use, and saves with
    // attachments took twice as long. Blocks up to 4 MiB come from the heap; larger ones (a large
    // folder's tables) are still mapped, so they leave no holes among small blocks that the end
    // of a large folder could not give back. The fast bins stay: scans make and free small blocks
    // all the time and were 10 to 15% slower without them.
    static const bool done = [] {
        mallopt(M_TRIM_THRESHOLD, 4 << 20);
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        return true;
    }();
    (void)done;
#endif
}

void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void MakePagesResident(void *start, size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // The advice starts at a page's start; the page the block begins in is its own already.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = uintptr_t(start) & ~(page - 1);
    // Older kernels refuse the advice: the pages are then faulted in as they are written.
    if (bytes > 0)
        madvise(reinterpret_cast<void *>(from), uintptr_t(start) + bytes - from, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}
