// Bytes put into an entry's data, found by its CRC-32: wherever they stand, at its first or last
// byte, however few or many, the bytes around them give the entry again; where none were put in,
// or the place lies outside the starts allowed, nothing is found.

#include "platform/ArchiveSource.h"
#include "scanner/BufferedArchiveReader.h"
#include "scanner/BytesPutIn.h"

#include "ScanTestUtil.h"
#include "TestArchiveBuilder.h"

#include <QRandomGenerator>
#include <QtTest>

#include <set>

namespace {

// FindBytesPutIn over archive, the entry's data starting at its byte 7.
qint64 find(const QByteArray &archive, qint64 stated, qint64 extent, quint32 crc, qint64 from, qint64 to)
{
    MemoryArchiveSource source(archive, 4096);
    BufferedArchiveReader reader(source, 4096);
    return FindBytesPutIn(reader, 7, stated, extent, crc, from, to);
}

}  // namespace

class BytesPutInTest : public QObject {
    Q_OBJECT
private slots:
    void found_data();
    void found();
    void notFound();
};

void BytesPutInTest::found_data()
{
    QTest::addColumn<int>("stated");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("put");
    for (int stated : {1, 2, 5000}) {
        for (int at : std::set<int>{0, 1, stated / 2, stated - 1, stated}) {
            for (int put : {1, 4, 70000})
                QTest::addRow("%d bytes, %d put in at %d", stated, put, at) << stated << at << put;
        }
    }
}

void BytesPutInTest::found()
{
    QFETCH(int, stated);
    QFETCH(int, at);
    QFETCH(int, put);
    const QByteArray entry = randomBytes(stated, quint32(stated * 31 + put));
    QByteArray damaged = entry;
    damaged.insert(at, randomBytes(put, quint32(put)));
    const QByteArray archive = randomBytes(7, 1) + damaged + randomBytes(30, 2);
    const qint64 p = find(archive, stated, stated + put, TestArchiveBuilder::crc32(entry), 0, stated);
    QVERIFY(p >= 0 && p <= stated);
    // The least start that gives the entry: bytes put in may begin as its own went on.
    QCOMPARE(damaged.left(int(p)) + damaged.mid(int(p) + put, stated - int(p)), entry);
    QVERIFY(p <= at);
}

void BytesPutInTest::notFound()
{
    const QByteArray entry = randomBytes(3000, 9);
    const quint32 crc = TestArchiveBuilder::crc32(entry);
    // Bytes lost, not put in; another entry's bytes; the bytes put in where no start tried stands.
    QByteArray lost = entry;
    lost.remove(100, 5);
    QCOMPARE(find(randomBytes(7, 1) + lost + randomBytes(300, 3), 3000, 3200, crc, 0, 3000), qint64(-1));
    QCOMPARE(find(randomBytes(7, 1) + randomBytes(3500, 4), 3000, 3400, crc, 0, 3000), qint64(-1));
    QByteArray put = entry;
    put.insert(1000, randomBytes(50, 5));
    const QByteArray archive = randomBytes(7, 1) + put;
    QCOMPARE(find(archive, 3000, 3050, crc, 1001, 3000), qint64(-1));
    QCOMPARE(find(archive, 3000, 3050, crc, 0, 999), qint64(-1));
    QCOMPARE(find(archive, 3000, 3050, crc, 1000, 1000), qint64(1000));
    // An extent past the archive's end, or no bytes put in, is no question.
    QCOMPARE(find(archive, 3000, 3100, crc, 0, 3000), qint64(-1));
    QCOMPARE(find(randomBytes(7, 1) + entry, 3000, 3000, crc, 0, 3000), qint64(-1));
}

QTEST_GUILESS_MAIN(BytesPutInTest)
#include "tst_bytesputin.moc"
