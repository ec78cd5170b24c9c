// The results table of one network search: up to 256 replying addresses,
// filled by the probe threads under one mutex. The first reply recorded from
// an address wins; later replies from the same address are ignored.
#pragma once

#include "NetPrinterInfo.h"

#include <mutex>

class NetResultsTable {
public:
    static constexpr int kRows = 256;

    NetResultsTable();

    // Empties the table (count 0, every row zeroed).
    void Clear();
    // Records a reply unless its address is already listed or the table is
    // full; texts are cut to their fields. Returns true when recorded.
    bool Insert(const char* name, const char* addr, const char* mac, const char* netname);
    // Rows filled so far (0..kRows).
    int Count() const;
    // Row i, 0 <= i < Count(); only to be read after the probe threads ended.
    const NetPrinterInfo& Row(int i) const { return m_rows[i]; }

    NetResultsTable(const NetResultsTable&) = delete;
    NetResultsTable& operator=(const NetResultsTable&) = delete;

private:
    mutable std::mutex mtx_printer_nfo;  // guards m_rows and p_cnt
    NetPrinterInfo m_rows[kRows];
    int p_cnt = 0;
};
