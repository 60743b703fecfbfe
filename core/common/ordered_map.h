/*
 * Keeps key-value pairs in a QList in the order their keys were first inserted and finds them by a
 * linear scan. insert() never adds a second entry for a key already present. The private find()
 * overloads serve every lookup.
 */
#pragma once

#include <QList>
#include <QStringList>

#include <algorithm>
#include <utility>

// A small map that keeps insertion order (network maps, member maps). Lookups are linear:
// these maps hold a handful of entries.
template <typename K, typename V>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    bool contains(const K& key) const { return find(key) != m_entries.end(); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear() { m_entries.clear(); }

    // Replacing a value keeps the key's place.
    void insert(const K& key, V value)
    {
        auto it = find(key);
        // Replacing the value leaves the entry where it was, so a re-inserted key does not move to
        // the end.
        if (it != m_entries.end())
            it->second = std::move(value);
        else
            m_entries.append({key, std::move(value)});
    }
    // True only when an entry was removed. The entries after it close the gap and keep their
    // order.
    bool remove(const K& key)
    {
        auto it = find(key);
        if (it == m_entries.end())
            return false;
        m_entries.erase(it);
        return true;
    }
    // The pointer leads into the list, so a later insert or remove may invalidate it. It is null
    // when the key is absent.
    const V* get(const K& key) const
    {
        auto it = find(key);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    V* get(const K& key)
    {
        auto it = find(key);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    // Returns a copy of the value. An absent key gives `fallback`, a default-constructed V unless
    // the caller passes one.
    V value(const K& key, V fallback = V()) const
    {
        const V* v = get(key);
        return v ? *v : fallback;
    }
    QList<K> keys() const
    {
        QList<K> out;
        out.reserve(m_entries.size());
        for (const auto& e : m_entries)
            out.append(e.first);
        return out;
    }
    QList<V> values() const
    {
        QList<V> out;
        out.reserve(m_entries.size());
        for (const auto& e : m_entries)
            out.append(e.second);
        return out;
    }
    // The earliest inserted entry. The map must not be empty.
    const Entry& first() const { return m_entries.first(); }

    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }
    auto begin() { return m_entries.begin(); }
    auto end() { return m_entries.end(); }

    // Compares the entries in order, so two maps with the same pairs in a different order are
    // unequal.
    bool operator==(const OrderedMap&) const = default;

private:
    auto find(const K& key) const
    {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    }
    auto find(const K& key)
    {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    }
    QList<Entry> m_entries;
};
