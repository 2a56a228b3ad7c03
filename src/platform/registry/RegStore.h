#pragma once
// The store in memory: keys by full path ("HKEY_CLASSES_ROOT\Granolux"), each with its values,
// in the order of the file. Names compare without regard to case and keep their spelling.
// Keys and values are found through hash indexes, so a store of any size loads and saves in
// time linear in its size.
#include "platform/registry/RegValue.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace granolux {

class RegistryStore {
public:
    struct Entry {
        std::string name; // "" is the key's default value
        std::string folded;
        reg::Value value;
        bool operator==(const Entry& other) const {
            return name == other.name && value == other.value;
        }
    };

    struct Key {
        std::string path;
        std::string folded;
        std::vector<Entry> values;

        const reg::Value* find(const std::string& name) const;
        // Replaces the value of that name (keeping its place and spelling) or appends it.
        void set(const std::string& name, const reg::Value& value);
        bool remove(const std::string& name);
        bool operator==(const Key& other) const {
            return path == other.path && values == other.values;
        }

    private:
        // Position of each folded name in values; rebuilt when values changed behind it.
        mutable std::unordered_map<std::string, std::size_t> positions_;
        const Entry* entry(const std::string& wanted) const;
    };

    const std::vector<Key>& keys() const { return keys_; }
    const Key* findKey(const std::string& path) const;
    Key* findKey(const std::string& path);
    // A key exists when it is held itself, when a key below it is held (the file lists only
    // the keys with values or without subkeys), or when it is a root.
    bool keyExists(const std::string& path) const;
    Key& ensureKey(const std::string& path);
    // Removes the key and everything below it.
    void deleteKey(const std::string& path);

    bool operator==(const RegistryStore& other) const { return keys_ == other.keys_; }

    // Read from a "Windows Registry Editor Version 5.00" file: it is saved as one again.
    bool unicode = false;

private:
    std::vector<Key> keys_;
    // Position of each folded key path in keys_.
    mutable std::unordered_map<std::string, std::size_t> keyPositions_;
    const Key* keyOf(const std::string& wanted) const;
};

} // namespace granolux
