#include "platform/registry/RegStore.h"

#include "platform/registry/RegNames.h"

#include <algorithm>

namespace granolux {
namespace {

bool isBelow(const std::string& foldedPath, const std::string& foldedAncestor) {
    return foldedPath.size() > foldedAncestor.size() &&
           foldedPath.compare(0, foldedAncestor.size(), foldedAncestor) == 0 &&
           foldedPath[foldedAncestor.size()] == '\\';
}

} // namespace

const reg::Value* RegistryStore::Key::find(const std::string& name) const {
    const std::string wanted = reg::foldName(name);
    for (const Entry& e : values) {
        if (e.folded == wanted) {
            return &e.value;
        }
    }
    return nullptr;
}

void RegistryStore::Key::set(const std::string& name, const reg::Value& value) {
    std::string wanted = reg::foldName(name);
    for (Entry& e : values) {
        if (e.folded == wanted) {
            e.value = value;
            return;
        }
    }
    values.push_back(Entry{name, std::move(wanted), value});
}

bool RegistryStore::Key::remove(const std::string& name) {
    const std::string wanted = reg::foldName(name);
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const Entry& e) { return e.folded == wanted; });
    if (it == values.end()) {
        return false;
    }
    values.erase(it);
    return true;
}

const RegistryStore::Key* RegistryStore::findKey(const std::string& path) const {
    const std::string folded = reg::foldName(path);
    for (const Key& k : keys_) {
        if (k.folded == folded) {
            return &k;
        }
    }
    return nullptr;
}

RegistryStore::Key* RegistryStore::findKey(const std::string& path) {
    return const_cast<Key*>(static_cast<const RegistryStore*>(this)->findKey(path));
}

bool RegistryStore::keyExists(const std::string& path) const {
    if (path.find('\\') == std::string::npos) {
        return true;
    }
    const std::string folded = reg::foldName(path);
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) {
        return k.folded == folded || isBelow(k.folded, folded);
    });
}

RegistryStore::Key& RegistryStore::ensureKey(const std::string& path) {
    if (Key* existing = findKey(path)) {
        return *existing;
    }
    keys_.push_back(Key{path, reg::foldName(path), {}});
    return keys_.back();
}

void RegistryStore::deleteKey(const std::string& path) {
    const std::string folded = reg::foldName(path);
    std::erase_if(keys_,
                  [&](const Key& k) { return k.folded == folded || isBelow(k.folded, folded); });
}

} // namespace granolux
