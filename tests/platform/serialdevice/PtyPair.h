#pragma once
// A pseudo-terminal for serial tests: the program opens the slave end by its path, the test
// plays the far end of the line through the master end.
#include <string>

namespace granolux::test {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool valid() const { return master_ >= 0; }
    // The slave's path, e.g. "/dev/pts/7".
    const std::string& path() const { return path_; }
    int master() const { return master_; }

    // Writes all bytes at the far end.
    bool send(const std::string& bytes);
    // What the far end has received within about timeoutMs, until expected bytes have come.
    std::string receive(std::size_t expected, int timeoutMs = 5000);
    // Everything waiting at the far end now.
    std::string drain();
    // The far end goes away: the slave end is hung up.
    void hangUp();

private:
    int master_ = -1;
    int slave_ = -1; // held so the line stays up between opens by the program
    std::string path_;
};

} // namespace granolux::test
