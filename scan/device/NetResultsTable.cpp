/*
 * Collects network replies in a fixed array, where each insert checks for free space and
 * duplicates and fills the next row under a single hold of the mutex. The count marks the filled
 * part and rises only once a row is complete.
 */
#include "NetResultsTable.h"

#include "ScanLog.h"
#include "ScanUtil.h"

#include <cstring>

NetResultsTable::NetResultsTable()
{
    Clear();
}

void NetResultsTable::Clear()
{
    std::lock_guard<std::mutex> lock(mtx_printer_nfo);
    memset(m_rows, 0, sizeof(m_rows));
    p_cnt = 0;
}

bool NetResultsTable::Insert(const char* name, const char* addr, const char* mac, const char* netname)
{
    if (addr == nullptr || addr[0] == '\0')
        return false;
    std::lock_guard<std::mutex> lock(mtx_printer_nfo);
    if (p_cnt >= kRows)
        return false;
    for (int i = 0; i < p_cnt; ++i) {
        // Compares no more characters than a stored address can hold, so an overlong address still
        // matches its own cut copy.
        if (strncmp(m_rows[i].addr, addr, sizeof(m_rows[i].addr) - 1) == 0)
            return false;
    }
    NetPrinterInfo& row = m_rows[p_cnt];
    CopyTextField(row.name, sizeof(row.name), name);
    CopyTextField(row.addr, sizeof(row.addr), addr);
    CopyTextField(row.mac, sizeof(row.mac), mac);
    CopyTextField(row.netname, sizeof(row.netname), netname);
    scani_debug_msg("printer_info: (%s,%s)\n", row.name, row.addr);
    scani_debug_msg("printer_info: (Mac=%s, NetName=%s)\n", row.mac, row.netname);
    ++p_cnt;
    return true;
}

int NetResultsTable::Count() const
{
    std::lock_guard<std::mutex> lock(mtx_printer_nfo);
    return p_cnt;
}
