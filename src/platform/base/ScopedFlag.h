#pragma once
// A flag set for the life of the object and cleared on every way out of the scope, a thrown
// failure included: what keeps a handler from being entered again inside itself.
namespace granolux {

class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

} // namespace granolux
