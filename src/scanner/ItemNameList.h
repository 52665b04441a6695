#pragma once
// The walk's item entries by a hash of their names, to tell a second entry of one name.

#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace olm {

// Item entries by a 64-bit hash of their names, to name a second entry of one name. Kept in
// the order read and sorted once after the walk: a look-up per entry would cost a cache miss (a
// node, an allocation) for each of hundreds of thousands of messages.
class ItemNameList {
public:
    struct Item {
        quint64 key;
        quint64 content;  // size and CRC-32, mixed
        qint64 pos;       // the entry's header
        qint64 nameOffset;
        quint16 nameLength;
    };
    void reserve(size_t count);
    void add(const Item &item) { m_items.push_back(item); }
    // Sorts by name, first read first; find and repeats need it.
    void sort();
    // The first entry of key, or null.
    const Item *find(quint64 key) const;
    // Every entry of key, first read first.
    template <typename F>
    void each(quint64 key, F f) const
    {
        for (const Item *i = find(key); i && i != m_items.data() + m_items.size() && i->key == key; ++i)
            f(*i);
    }
    // For each entry of a name read before with other contents: the first entry and this one.
    template <typename F>
    void repeats(F f) const
    {
        for (size_t i = 1, first = 0; i < m_items.size(); ++i) {
            if (m_items[i].key != m_items[first].key)
                first = i;
            else if (m_items[i].content != m_items[first].content)
                f(m_items[first], m_items[i]);
        }
    }

    // For each entry of a name read before with the same contents: the first such entry and
    // this one. Only so many entries of one name back are looked at: a hostile archive's
    // thousands of one name cost no more than that many looks each.
    template <typename F>
    void copies(F f) const
    {
        constexpr size_t kMostBack = 64;
        for (size_t i = 1, first = 0; i < m_items.size(); ++i) {
            if (m_items[i].key != m_items[first].key) {
                first = i;
                continue;
            }
            for (size_t j = qMax(first, i > kMostBack ? i - kMostBack : 0); j < i; ++j) {
                if (m_items[j].content == m_items[i].content) {
                    f(m_items[j], m_items[i]);
                    break;
                }
            }
        }
    }

private:
    std::vector<Item> m_items;
};

}  // namespace olm
