/*
 * Gives typed access to the values under one open key of the settings store and raises
 * ERegistryException when a value has the wrong kind or cannot be saved. OpenKey fixes the key and
 * the file; after that reads go through lookup and writes through write. A write changes pending,
 * a copy of the whole store, and commit saves that copy: at once outside an update, otherwise when
 * the outermost EndUpdate or the destructor runs. While pending exists, reads are answered from
 * it, so an update sees its own writes.
 */
#include "platform/registry/Registry.h"

#include "platform/base/AtomicFile.h"
#include "platform/registry/RegNames.h"
#include "platform/registry/RegStore.h"
#include "platform/registry/RegWriter.h"
#include "platform/registry/RegistryFile.h"

#include <bit>
#include <cstring>
#include <optional>

namespace granolux {
namespace {

[[noreturn]] void fail(const char* pattern, const std::string& name,
                       const std::string& reason = {}) {
    // The reason is appended after formatting, so a percent sign in it stays plain text. A write
    // to "Port" without an open key gives "Failed to set data for 'Port': the key is not open for
    // writing".
    std::string message = formatMessage(pattern, name);
    if (!reason.empty()) {
        message += ": " + reason;
    }
    throw ERegistryException(message);
}

const char* const invalidType = "Invalid data type for '%s'";
const char* const getFailed = "Failed to get data for '%s'";
const char* const setFailed = "Failed to set data for '%s'";

} // namespace

struct TRegistry::Impl {
    RootKey root = RootKey::HKEY_CURRENT_USER;
    bool open = false;
    bool writable = false;
    std::string keyPath; // below the root; empty for the root itself
    // Set by a successful openKey. Later reads and writes stay with this file even if the
    // environment has come to name another one.
    std::string filePath;
    std::string refusal; // why the last OpenKey for writing failed

    // Between BeginUpdate and EndUpdate: the store with the writes so far, not yet saved.
    int updates = 0;
    // Holds every key of the file, not just the changed ones, so one save can cover keys under
    // several roots. Outside an update it lives only for the length of a single write.
    std::optional<RegistryStore> pending;
    std::string firstPendingName;
    std::string syncProblem;

    std::string fullPath() const {
        std::string path = reg::rootKeyName(root);
        if (!keyPath.empty()) {
            path += '\\';
            path += keyPath;
        }
        return path;
    }

    // The key path that OpenKey(key) names, or nothing when it is not a valid name.
    std::optional<std::string> target(const std::string& key) const {
        // With "Granolux" open, "Ports\" becomes "Granolux\Ports", while "\Ports" starts at the
        // root and becomes "Ports". A lone "\" names the root itself.
        std::string relative = key;
        if (!relative.empty() && relative.front() == '\\') {
            relative.erase(0, 1);
        } else if (open && !keyPath.empty() && !relative.empty()) {
            relative = keyPath + '\\' + relative;
        } else if (open && relative.empty()) {
            // An empty name means the key that is already open.
            relative = keyPath;
        }
        while (!relative.empty() && relative.back() == '\\') {
            relative.pop_back();
        }
        std::string full;
        // Just the verdict is used: the returned path keeps the caller's spelling, not the
        // normalised form left in full.
        if (!reg::normaliseKeyPath(std::string(reg::rootKeyName(root)) +
                                       (relative.empty() ? "" : "\\" + relative),
                                   full)) {
            return std::nullopt;
        }
        return relative;
    }

    // The open key's members are replaced only after the wanted key has been found or made. A
    // failure on the way therefore leaves the earlier key open and records the reason in refusal.
    bool openKey(const std::string& key, bool canCreate, bool forWriting) {
        auto relative = target(key);
        if (!relative) {
            refusal = "not a valid key name";
            return false;
        }
        const std::string path = RegistryFilePath();
        if (forWriting) {
            // The folder comes first, since on a first run neither it nor the file may exist when
            // the write check asks about the path.
            int error = fileio::ensureFolder(path);
            if (error == 0) {
                error = fileio::writeRefusal(path);
            }
            if (error != 0) {
                refusal = std::strerror(error);
                return false;
            }
        }
        // Also reached when opening for reading, where the store may be read-only; leftovers are
        // then not touched.
        if (fileio::writeRefusal(path) == 0) {
            fileio::removeLeftovers(path);
        }
        const auto store = regfile::load(path);
        if (!store) {
            refusal = RegistryLoadProblem();
            return false;
        }
        // A scratch object that lends its fullPath to the new key while this one still describes
        // the old key.
        Impl opened;
        opened.root = root;
        opened.keyPath = *relative;
        const std::string full = opened.fullPath();
        // Inside an update the key is looked for, and made, in the writes still to be saved.
        const bool updating = updates > 0 && pending && filePath == path;
        if (!(updating ? pending->keyExists(full) : store->keyExists(full))) {
            if (!canCreate || !forWriting) {
                refusal = "the key does not exist";
                return false;
            }
            if (updating) {
                pending->ensureKey(full);
                // commit takes an empty firstPendingName to mean that nothing changed, so a key
                // made without any value must leave a name here to be saved. A failed save also
                // reports this name.
                if (firstPendingName.empty()) {
                    firstPendingName = key;
                }
                keyPath = opened.keyPath;
                open = true;
                writable = forWriting;
                refusal.clear();
                return true;
            }
            // The loaded store is shared and const, so the key is added to a copy. If the save
            // fails, the shared store does not show a key that the file lacks.
            RegistryStore created = *store;
            created.ensureKey(full);
            const regfile::SaveResult saved = regfile::save(path, created);
            if (!saved.saved) {
                refusal = saved.failure;
                return false;
            }
            syncProblem = saved.syncProblem;
        }
        keyPath = opened.keyPath;
        open = true;
        writable = forWriting;
        filePath = path;
        refusal.clear();
        return true;
    }

    // A closed key, an unreadable file, a missing key and a missing value all give nothing;
    // callers cannot tell them apart. The result is a copy, because the store it comes from may be
    // released on return.
    std::optional<reg::Value> lookup(const std::string& name) const {
        if (!open) {
            return std::nullopt;
        }
        // Keeps the loaded store alive while the raw pointers below point into it.
        std::shared_ptr<const RegistryStore> loaded;
        const RegistryStore* store = pending ? &*pending : nullptr;
        if (store == nullptr) {
            loaded = regfile::load(filePath);
            store = loaded.get();
        }
        if (store == nullptr) {
            return std::nullopt;
        }
        const RegistryStore::Key* key = store->findKey(fullPath());
        const reg::Value* value = key ? key->find(name) : nullptr;
        if (!value) {
            return std::nullopt;
        }
        return *value;
    }

    // Reads that may hold at most maxSize bytes fail as the system's read does.
    reg::Value fixedSize(const std::string& name, std::size_t maxSize) const {
        // The size is checked before the callers check the kind. An eight-byte value read by
        // ReadInteger thus raises "Failed to get data", whatever its kind.
        auto value = lookup(name);
        if (!value || value->data.size() > maxSize) {
            fail(getFailed, name);
        }
        return *value;
    }

    // Works on pending in both modes; the one difference is whether commit follows at once.
    void write(const std::string& name, const reg::Value& value) {
        if (!open || !writable) {
            fail(setFailed, name, refusal.empty() ? "the key is not open for writing" : refusal);
        }
        if (!reg::isStorableName(name)) {
            fail(setFailed, name, "a value name cannot hold a line break or a NUL");
        }
        if (!pending) {
            // An unreadable file stops the write here. Going on with an empty store would replace
            // the user's file with this single value.
            const auto loaded = regfile::load(filePath);
            if (!loaded) {
                fail(setFailed, name, RegistryLoadProblem());
            }
            pending = *loaded;
        }
        const std::string full = fullPath();
        const RegistryStore::Key* held = pending->findKey(full);
        const reg::Value* current = held ? held->find(name) : nullptr;
        // An equal value costs no save. Outside an update the copy is dropped as well, since later
        // reads would otherwise be answered from it and miss changes to the file.
        if (current && *current == value) {
            if (updates == 0) {
                pending.reset();
            }
            return; // already in the file
        }
        // ensureKey also brings the key back if it has gone from the file since it was opened.
        pending->ensureKey(full).set(name, value);
        if (firstPendingName.empty()) {
            firstPendingName = name;
        }
        if (updates == 0) {
            commit();
        }
    }

    // Saves the pending writes in one replacement of the file.
    void commit() {
        if (!pending) {
            return;
        }
        // Both pending and the name are cleared before saving. After a failed save the object is
        // back to reading the file, and the destructor does not try the same writes again.
        RegistryStore store = std::move(*pending);
        pending.reset();
        const std::string name = firstPendingName;
        firstPendingName.clear();
        if (name.empty()) {
            return; // nothing changed
        }
        const regfile::SaveResult saved = regfile::save(filePath, store);
        if (!saved.saved) {
            fail(setFailed, name, saved.failure);
        }
        syncProblem = saved.syncProblem;
    }
};

TRegistry::TRegistry() : impl_(std::make_unique<Impl>()) {}

TRegistry::~TRegistry() {
    // An update left open by a failure saves what it holds; its failure was raised already.
    try {
        // An exception leaving a destructor would end the program, so a failed save is swallowed
        // here.
        impl_->commit();
    } catch (const Exception&) {
    }
}

void TRegistry::BeginUpdate() {
    ++impl_->updates;
}

void TRegistry::CancelUpdate() {
    // Drops all nested levels at once; an EndUpdate still to come from an outer level then does
    // nothing.
    impl_->updates = 0;
    impl_->pending.reset();
    impl_->firstPendingName.clear();
}

void TRegistry::EndUpdate() {
    // Updates nest: after two BeginUpdate calls the first EndUpdate only counts down and the
    // second one saves. A call without a BeginUpdate is ignored.
    if (impl_->updates > 0 && --impl_->updates == 0) {
        impl_->commit();
    }
}

const std::string& TRegistry::SyncProblem() const {
    return impl_->syncProblem;
}

void TRegistry::setRootKey(RootKey root) {
    if (root != impl_->root) {
        // Must run before the root changes, because keyPath is relative to the old root.
        CloseKey();
        impl_->root = root;
    }
}

RootKey TRegistry::rootKey() const {
    return impl_->root;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    return impl_->openKey(key, canCreate, true);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    return impl_->openKey(key, false, false);
}

void TRegistry::CloseKey() {
    // An update goes on over keys opened one after the other; it is saved when it ends.
    if (impl_->updates == 0) {
        impl_->commit();
    }
    impl_->open = false;
    impl_->writable = false;
    impl_->keyPath.clear();
}

std::string TRegistry::CurrentPath() const {
    return impl_->open ? impl_->keyPath : std::string();
}

bool TRegistry::ValueExists(const std::string& name) {
    return impl_->lookup(name).has_value();
}

std::string TRegistry::ReadString(const std::string& name) {
    auto value = impl_->lookup(name);
    // Tested before the kind, so a value without data reads as empty text even when it is a number
    // or binary.
    if (!value || value->data.empty()) {
        return {};
    }
    if (value->kind != reg::REG_SZ && value->kind != reg::REG_EXPAND_SZ) {
        fail(invalidType, name);
    }
    // Without a NUL, find returns npos and substr takes the whole text.
    return value->data.substr(0, value->data.find('\0'));
}

bool TRegistry::ReadBool(const std::string& name) {
    return ReadInteger(name) != 0;
}

std::int32_t TRegistry::ReadInteger(const std::string& name) {
    // Unlike ReadString, a missing value raises here, so callers that want a default need to ask
    // ValueExists first.
    const reg::Value value = impl_->fixedSize(name, 4);
    if (value.kind != reg::REG_DWORD) {
        fail(invalidType, name);
    }
    // The bit pattern is kept: the bytes FF FF FF FF read as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(reg::littleEndian(value.data)));
}

double TRegistry::ReadFloat(const std::string& name) {
    const reg::Value value = impl_->fixedSize(name, 8);
    // More than eight bytes have already failed in fixedSize; this catches shorter data, which
    // reports an invalid type instead.
    if (value.kind != reg::REG_BINARY || value.data.size() != 8) {
        fail(invalidType, name);
    }
    return std::bit_cast<double>(reg::littleEndian(value.data));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    impl_->write(name, {reg::REG_SZ, value});
}

void TRegistry::WriteBool(const std::string& name, bool value) {
    impl_->write(name, {reg::REG_DWORD, reg::dwordData(value ? 1 : 0)});
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    impl_->write(name, {reg::REG_DWORD, reg::dwordData(static_cast<std::uint32_t>(value))});
}

void TRegistry::WriteFloat(const std::string& name, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    std::string data(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        // Shifting puts the lowest byte first on any machine, as ReadFloat expects. 1.0 is
        // 0x3FF0000000000000 and is stored as 00 00 00 00 00 00 F0 3F.
        data[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    impl_->write(name, {reg::REG_BINARY, data});
}

} // namespace granolux
