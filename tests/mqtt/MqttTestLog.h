#pragma once
// A LOG.DBF of the program's structure that a test appends to as the log writer does.
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"

#include <memory>
#include <string>

namespace granolux::test {

class TestLog {
public:
    TestLog(const std::string& folder) {
        dbf::CreateTable(folder + "/LOG.DBF", dbf::LogTableFields());
        table_ = std::make_unique<TTable>();
        table_->setDatabaseName(folder);
        table_->setTableName("LOG.DBF");
        table_->Open();
    }
    std::string path() const { return table_->FilePath(); }
    // Record n's weight is n, its silo n % 8 + 1, so a subscriber can tell each one.
    void append(int count) {
        for (int i = 0; i < count; ++i) {
            ++written_;
            table_->AppendRecord({{"Date", "20270101"},
                                  {"Time", time(written_)},
                                  {"Silo", std::to_string(written_ % 8 + 1)},
                                  {"weight", std::to_string(written_)}});
        }
    }
    static std::string time(int n) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
        return text;
    }
    int written() const { return written_; }
    TTable& table() { return *table_; }

private:
    std::unique_ptr<TTable> table_;
    int written_ = 0;
};

} // namespace granolux::test
