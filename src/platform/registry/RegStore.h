#pragma once
// The store in memory: keys by full path ("HKEY_CLASSES_ROOT\Granolux"), each with its values,
// in the order of the file. Names compare without regard to case and keep their spelling.
#include "platform/registry/RegValue.h"

#include <string>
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

    bool operator==(const RegistryStore&) const = default;

private:
    std::vector<Key> keys_;
};

} // namespace granolux
