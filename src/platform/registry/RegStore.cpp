/*
 * Holds keys and values in vectors, which keep the file's order, and finds them through hash maps
 * from folded name to position. The maps are caches: appending extends them, removal clears them,
 * and the next lookup rebuilds them from the vector. Even const lookups may therefore write to a
 * map, so concurrent readers need a lock of their own.
 */
#include "platform/registry/RegStore.h"

#include "platform/registry/RegNames.h"

#include <algorithm>

namespace granolux {
namespace {

// The backslash test keeps siblings apart: "HKEY_USERS\AB" begins with "HKEY_USERS\A" but is not
// below it.
bool isBelow(const std::string& foldedPath, const std::string& foldedAncestor) {
    return foldedPath.size() > foldedAncestor.size() &&
           foldedPath.compare(0, foldedAncestor.size(), foldedAncestor) == 0 &&
           foldedPath[foldedAncestor.size()] == '\\';
}

// The item of items whose folded name is wanted, through positions (rebuilt when items
// changed behind it); nullptr when there is none.
template <typename Item>
const Item* indexed(const std::vector<Item>& items,
                    std::unordered_map<std::string, std::size_t>& positions,
                    const std::string& wanted) {
    if (positions.size() != items.size()) {
        positions.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            positions.emplace(items[i].folded, i);
        }
    }
    auto it = positions.find(wanted);
    if (it == positions.end() || it->second >= items.size() ||
        items[it->second].folded != wanted) {
        return nullptr;
    }
    return &items[it->second];
}

} // namespace

const RegistryStore::Entry* RegistryStore::Key::entry(const std::string& wanted) const {
    return indexed(values, positions_, wanted);
}

const reg::Value* RegistryStore::Key::find(const std::string& name) const {
    const Entry* e = entry(reg::foldName(name));
    return e != nullptr ? &e->value : nullptr;
}

void RegistryStore::Key::set(const std::string& name, const reg::Value& value) {
    std::string wanted = reg::foldName(name);
    // This lookup also brings the index up to date, so the position added below fits the vector.
    // Only the value is replaced, never the stored name.
    if (const Entry* e = entry(wanted)) {
        const_cast<Entry*>(e)->value = value;
        return;
    }
    positions_.emplace(wanted, values.size());
    values.push_back(Entry{name, std::move(wanted), value});
}

bool RegistryStore::Key::remove(const std::string& name) {
    const Entry* e = entry(reg::foldName(name));
    if (e == nullptr) {
        return false;
    }
    values.erase(values.begin() + (e - values.data()));
    // Entries behind the removed one move down by one, so their stored positions are stale.
    positions_.clear();
    return true;
}

const RegistryStore::Key* RegistryStore::keyOf(const std::string& wanted) const {
    return indexed(keys_, keyPositions_, wanted);
}

const RegistryStore::Key* RegistryStore::findKey(const std::string& path) const {
    return keyOf(reg::foldName(path));
}

RegistryStore::Key* RegistryStore::findKey(const std::string& path) {
    // The cast to const selects the other overload; without it the function would call itself for
    // ever.
    return const_cast<Key*>(static_cast<const RegistryStore*>(this)->findKey(path));
}

bool RegistryStore::keyExists(const std::string& path) const {
    if (path.find('\\') == std::string::npos) {
        return true;
    }
    const std::string folded = reg::foldName(path);
    // Keys below a path cannot be found through the hash index, so all keys are scanned.
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) {
        return k.folded == folded || isBelow(k.folded, folded);
    });
}

// The reference holds only until a key is next added or deleted, as the vector may move its items.
// An existing key keeps its first spelling.
RegistryStore::Key& RegistryStore::ensureKey(const std::string& path) {
    if (Key* existing = findKey(path)) {
        return *existing;
    }
    Key key;
    key.path = path;
    key.folded = reg::foldName(path);
    keyPositions_.emplace(key.folded, keys_.size());
    keys_.push_back(std::move(key));
    return keys_.back();
}

void RegistryStore::deleteKey(const std::string& path) {
    const std::string folded = reg::foldName(path);
    // The order of the remaining keys is kept. Clearing the index afterwards is needed because
    // their positions may have shifted.
    std::erase_if(keys_,
                  [&](const Key& k) { return k.folded == folded || isBelow(k.folded, folded); });
    keyPositions_.clear();
}

} // namespace granolux
