#pragma once

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace orva::app {

// A small map keyed by project name that iterates in insertion order; assigning to a name
// that is already present keeps that name's place. Project counts are tiny, so a linear
// search beats any hashing here.
template <typename Value> class OrderedMap final
{
public:
    using Entry = std::pair<QString, Value>;

    Value *find(const QString &key)
    {
        auto it = _position(key);
        return it == _entries.end() ? nullptr : &it->second;
    }
    const Value *find(const QString &key) const
    {
        auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.first == key; });
        return it == _entries.end() ? nullptr : &it->second;
    }
    bool contains(const QString &key) const { return find(key) != nullptr; }

    // Inserts at the end, or replaces in place.
    Value &assign(const QString &key, Value value)
    {
        if (auto it = _position(key); it != _entries.end()) {
            it->second = std::move(value);
            return it->second;
        }
        _entries.emplace_back(key, std::move(value));
        return _entries.back().second;
    }
    // The value under key, inserting a default-constructed one at the end when absent.
    Value &obtain(const QString &key)
    {
        if (auto *v = find(key))
            return *v;
        return assign(key, Value{});
    }
    // Removes the entry and hands its value back (a default value when absent).
    Value take(const QString &key)
    {
        auto it = _position(key);
        if (it == _entries.end())
            return Value{};
        Value value = std::move(it->second);
        _entries.erase(it);
        return value;
    }

    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    auto begin() { return _entries.begin(); }
    auto end() { return _entries.end(); }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }
    QStringList keys() const
    {
        QStringList out;
        for (const auto &e : _entries)
            out << e.first;
        return out;
    }

private:
    auto _position(const QString &key)
    {
        return std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.first == key; });
    }
    std::vector<Entry> _entries;
};

}  // namespace orva::app
