#include "CTScanner_A3.h"

#include "A3ModelList.h"

#include "CNetworkStream.h"
#include "CPoolEvent.h"
#include "CUSBStream.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanTempFile.h"
#include "ScanUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <new>

// Exported: a front end may read it as a plain signed 64-bit value.
std::atomic<int64_t> gA3UnlockTick{0};
static_assert(sizeof(std::atomic<int64_t>) == sizeof(int64_t) && std::atomic<int64_t>::is_always_lock_free,
              "gA3UnlockTick has the layout of an int64_t");

namespace {

// Model group A (platform type 14): devices that scan identity cards
// themselves and keep their scan width without rounding to 32.
const char* const kCardScanNames[] = {"AC1200", "AC1210", "AC1220", "AC1230", "AC1240"};
const uint16_t kCardScanPids[] = {0x021B, 0x021C, 0x021D, 0x021E, 0x021F, 0x0220,
                                  0x0221, 0x0222, 0x0223, 0x0224, 0x0225, 0x0226};
// Model group C (platform type 17): flatbeds of 14 inches.
const char* const kLongFlatbedNames[] = {"AE1100"};
const uint16_t kLongFlatbedPids[] = {0x024C, 0x024D};

bool PathExists(const std::string& path, bool* regular)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    *regular = S_ISREG(st.st_mode);
    return true;
}

}  // namespace

CTScanner_A3::CTScanner_A3()
{
    SetTiming(ScanTimingA3());
    m_DataPoolToTwain.SetTwainFlag(true);
}

CTScanner_A3::~CTScanner_A3()
{
    JoinThreads();
    FreeBuffers();
    if (m_pStream != nullptr) {
        if (m_nLockState.load() != 0)
            cmdUnlockScanner();
        m_pStream->Close();
        SetStream(nullptr);
    }
}

void CTScanner_A3::SetTiming(const ScanTimingA3& timing)
{
    m_timing = timing;
    m_timing.clock = timing.clock.Filled();
    // The protocol layer and its stream run on the engine's clock; the
    // pools' waits end early when the other side reports progress.
    SetClock(m_timing.clock);
    m_DataPoolFormMFP.SetClock(CPoolEvent::DeviceSideClock(m_timing.clock));
    m_DataPoolToTwain.SetClock(CPoolEvent::AppSideClock(m_timing.clock));
}

ITStream* CTScanner_A3::CreateStream(bool usb)
{
    if (m_streamFactory)
        return m_streamFactory(usb);
    if (usb)
        return new (std::nothrow) CUSBStream();
    return new (std::nothrow) CNetworkStream();
}

void CTScanner_A3::FreeBuffers()
{
    m_pReadImageBuffer.reset();
    m_nReadImageBufferSize = 0;
    m_pImageBuffer.reset();
    m_nImageBufferSize = 0;
}

void CTScanner_A3::JoinThreads()
{
    if (m_hThread.joinable() && m_hThread.get_id() != std::this_thread::get_id())
        m_hThread.join();
    if (m_hDataAdjThread.joinable() && m_hDataAdjThread.get_id() != std::this_thread::get_id())
        m_hDataAdjThread.join();
}

std::string CTScanner_A3::BuildInUsePath(const tagDevice& dev)
{
    char name[sizeof(dev.DeviceName) + 1];
    char addr[sizeof(dev.DeviceAddr) + 1];
    CopyTextField(name, sizeof(name), dev.DeviceName, sizeof(dev.DeviceName));
    CopyTextField(addr, sizeof(addr), dev.DeviceAddr, sizeof(dev.DeviceAddr));

    std::string model;
    for (const char* c = name; *c != '\0'; ++c)
        if (!isspace(static_cast<unsigned char>(*c)))
            model += *c;
    if (model.empty())
        model = "JW507";

    std::string id;
    for (const char* c = addr; *c != '\0'; ++c)
        if (*c != '.' && *c != ':' && *c != '/' && *c != '\\')
            id += *c;
    if (id.empty())
        id = "usb123456";

    const char* pid = strstr(addr, "&pid");
    const char* brace = strstr(addr, "#{");
    // The USB instance part of a system device path, when "&pid" comes
    // before "#{"; otherwise the address without separators stays.
    if (pid != nullptr && brace != nullptr && pid < brace)
        id.assign(pid, static_cast<size_t>(brace - pid));

    // The file must stay directly under /tmp whatever the names hold.
    for (char& c : model)
        if (c == '/')
            c = '_';
    for (char& c : id)
        if (c == '/')
            c = '_';
    return "/tmp/." + model + "_" + id + "_inUse";
}

void CTScanner_A3::ApplyModelGroups(const tagDevice& dev)
{
    m_bCardScanModel = false;
    m_bLongFlatbedModel = false;
    const bool usb = dev.ConnectType == ZRL_CONNECT_USB;
    const A3ModelTraits& t = A3Traits(dev.PlatformType);
    if (t.cardScanModels)
        m_bCardScanModel = NameInList(m_szOpenName, kCardScanNames) || (usb && PidInList(dev.PID, kCardScanPids));
    if (t.longFlatbedModels)
        m_bLongFlatbedModel =
            NameInList(m_szOpenName, kLongFlatbedNames) || (usb && PidInList(dev.PID, kLongFlatbedPids));
}

int CTScanner_A3::Open(tagDevice* dev)
{
    if (dev == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int CTScanner_A3::Open(%.64s)\n", dev->DeviceName);
    SetLastError(ERROR_None);
    m_nPushStatus.store(0);
    m_bParamSet = false;

    CopyTextField(m_szDeviceAddr, sizeof(m_szDeviceAddr), dev->DeviceAddr, sizeof(dev->DeviceAddr));
    CopyTextField(m_szOpenName, sizeof(m_szOpenName), dev->DeviceName, sizeof(dev->DeviceName));
    CopyTextField(m_szOpenAddr, sizeof(m_szOpenAddr), dev->DeviceAddr, sizeof(dev->DeviceAddr));

    int ret = ERROR_None;
    m_bUSB = dev->ConnectType == ZRL_CONNECT_USB;
    ITStream* stream = CreateStream(m_bUSB);
    if (stream == nullptr) {
        scani_debug_msg("int CTScanner_A3::Open(%.64s): fail(%d)\n", dev->DeviceName, ERROR_NoEnoughMemory);
        return ERROR_NoEnoughMemory;
    }
    SetStream(stream);
    m_nReadTimeout = 0;
    CopyTextField(m_szModelName, sizeof(m_szModelName), dev->DeviceName, sizeof(dev->DeviceName));
    if (m_bUSB) {
        if (auto* usb = dynamic_cast<CUSBStream*>(stream))
            ret = static_cast<int>(usb->GetUSBMfpDev(dev));
        m_nVID = dev->VID;
        m_nPID = dev->PID;
    } else {
        m_nVID = 0;
        m_nPID = 0;
    }

    m_ImageEffect.SetDevicePlatform(11);
    ApplyModelGroups(*dev);

    if (ret == ERROR_None) {
        scani_debug_msg("open %.64s(%.256s) ...\n", dev->DeviceName, dev->DeviceAddr);
        m_strDeviceInUse = BuildInUsePath(*dev);
        scani_debug_msg("Open(): check used file: m_strDeviceInUse=%s\n", m_strDeviceInUse.c_str());
        bool regular = false;
        if (PathExists(m_strDeviceInUse, &regular)) {
            scani_debug_msg("CTScanner_A3::Open: Scan Execption last time and sleep 2s\n");
            Pause(kMarkerWaitMs);
            // Only a marker (or a link planted in its place) is removed,
            // never what a link points to.
            struct stat st;
            if (lstat(m_strDeviceInUse.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                unlink(m_strDeviceInUse.c_str());
        }
        ret = static_cast<int>(m_pStream->Open(dev));
        if (ret == ERROR_None) {
            int fd = ScanTempFile::CreateExact(m_strDeviceInUse);
            scani_debug_msg("Open(): Create used file: m_strDeviceInUse=%s\n", m_strDeviceInUse.c_str());
            if (fd >= 0)
                close(fd);
            m_state.store(A3_State_Open);
            SetLastError(ERROR_None);
            m_nPlatformType = dev->PlatformType;
            m_traits = &A3Traits(dev->PlatformType);
            m_bParamReady = false;
            return ERROR_None;
        }
    }

    scani_debug_msg("int CTScanner_A3::Open(%.64s): fail(%d)\n", dev->DeviceName, ret);
    SetStream(nullptr);
    return ret;
}

int CTScanner_A3::Close()
{
    scani_debug_msg("int CTScanner_A3::Close()\n");
    // The front end's callback runs on the scan thread: closing from there
    // would wait for the very thread that waits for the front end.
    const std::thread::id self = std::this_thread::get_id();
    if (m_scanThreadId.load() == self || m_dataAdjThreadId.load() == self) {
        scani_debug_msg("CTScanner_A3::Close: refused on the engine's own thread\n");
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    m_nPushStatus.store(0);
    if (m_bLockingInStartScan.load()) {
        scani_debug_msg("CTScanner_A3::Close()  wait locking scanner in StartScan()\n");
        // The probe of the automatic source is cancelled: the pause before
        // its lock ends at once and no job is started after it. Its
        // exchanges get the close wait; a device that keeps them waiting
        // longer has its connection ended, so that they fail at once. The
        // lock phase uses the stream: it is never pulled away under it.
        m_bCancel.store(true);
        const uint64_t deadline = Now() + m_timing.closeWaitMs;
        while (m_bLockingInStartScan.load() && Now() <= deadline)
            Pause(kStepMs);
        if (m_bLockingInStartScan.load()) {
            EndConnection();
            while (m_bLockingInStartScan.load())
                Pause(kStepMs);
        }
        scani_debug_msg("CTScanner_A3::Close()  wait locking scanner in StartScan() end\n");
    }
    // Nobody can read the job's pages once the handle is closed: the data
    // path stops whatever the device's state. (A job the device still runs
    // is cancelled on the wire below; once its end has come, the scan
    // thread only has the closing exchanges left, and they send no cancel.)
    auto stopDataPath = [this] {
        m_bCancel.store(true);
        NotifyDevicePool();
        NotifyAppPool();
    };
    if (!m_bScanRunning.load() || m_bScanEndReceived.load())
        stopDataPath();
    StopRunningJob();
    stopDataPath();
    JoinThreads();
    // Pages nobody read are not left behind in /tmp (a handle closed at the
    // process's exit is never deleted).
    m_DataPoolToTwain.Clear();
    m_DataPoolFormMFP.Clear();
    if (m_nLockState.load() != 0)
        cmdUnlockScanner();
    FreeBuffers();
    if (m_pStream != nullptr) {
        if (m_bUSB) {
            if (auto* usb = dynamic_cast<CUSBStream*>(m_pStream))
                usb->UnLockScanner();
        }
        m_pStream->Close();
        SetStream(nullptr);
    }
    bool regular = false;
    if (!m_strDeviceInUse.empty() && PathExists(m_strDeviceInUse, &regular) && regular) {
        scani_debug_msg("CTScanner_A3::Close: Delete Used file\n");
        unlink(m_strDeviceInUse.c_str());
    }
    SetLastError(ERROR_None);
    m_szModelName[0] = '\0';
    m_nVID = 0;
    m_nPID = 0;
    m_bParamReady = false;
    scani_debug_msg("close value \n");
    return ERROR_None;
}

void CTScanner_A3::StopRunningJob()
{
    if (!m_bScanRunning.load())
        return;
    // Nobody can read the job's pages once the handle is closed. A job whose
    // end the device has sent is not cancelled: only its closing exchanges
    // are left.
    if (!m_bScanEndReceived.load()) {
        scani_debug_msg("CTScanner_A3::Close: the job still runs, cancelled\n");
        CancelScan();
    }
    // Each step also waits on the thread's end (reported to the front
    // end's side of the pools), however fast the engine's clock runs.
    const uint64_t deadline = Now() + m_timing.closeWaitMs;
    while (m_bScanRunning.load() && Now() <= deadline) {
        Pause(m_timing.pollMs);
        if (m_bScanRunning.load())
            WaitAppPool();
    }
    if (m_bScanRunning.load())
        EndConnection();
}

void CTScanner_A3::EndConnection()
{
    scani_debug_msg("CTScanner_A3: connection to the device ended\n");
    if (m_nLockState.load() != 0)
        m_nLockState.store(2);
    if (m_pStream != nullptr)
        m_pStream->Abort();
}

int CTScanner_A3::cmdLockScanner()
{
    scani_debug_msg("CTScanner_A3::Lock scanner\n");
    SetReadTimeout(kLockTimeoutSeconds);
    uint32_t elapsed = static_cast<uint32_t>(WallClock() - gA3UnlockTick.load());
    if (elapsed < static_cast<uint32_t>(kUnlockPauseSeconds)) {
        scani_debug_msg("CTScanner_A3::cmdLockScanner:locakScanner - sleeptime \n");
        const uint32_t steps = (static_cast<uint32_t>(kUnlockPauseSeconds) - elapsed) * 10;
        for (uint32_t i = 0; i < steps; ++i) {
            Pause(kStepMs);
            if (m_bCancel.load()) {
                scani_debug_msg("CTScanner_A3::cmdLockScanner:locakScanner with cancel(%d)\n", GetLastError());
                // The lock was not taken: the caller sees the cancel, not a
                // success, even before CancelScan has recorded it.
                RecordError(ERROR_Abortscanjob);
                return ERROR_Abortscanjob;
            }
        }
    }
    int ret = CommandResponse(e_A3_LockScanner);
    if (ret == ERROR_None)
        m_nLockState.store(1);
    return ret;
}

int CTScanner_A3::cmdUnlockScanner()
{
    scani_debug_msg("CTScanner_A3::Unlock scanner\n");
    unsigned char state = m_nLockState.load();
    if (state == 0) {
        scani_debug_msg("CTScanner_A3::scanner has been unlocked\n");
        return ERROR_None;
    }
    if (state == 2) {
        scani_debug_msg("CTScanner_A3::scanner unlock fail with ERROR_NoConnet\n");
        return ERROR_NoConnet;
    }
    SetReadTimeout(kUnlockTimeoutSeconds);
    // A 1 or 2 that a device gave as its answer (a reply refused, a status
    // that maps to it) stops the traffic of the job, but the device this
    // engine has locked must not stay locked for every other user: while
    // the stream is still in step, the unlock goes out. After a failed
    // transfer it cannot: the connection ends with Close.
    const int recorded = GetLastError();
    const bool lift = (recorded == ERROR_NoConnet || recorded == ERROR_DeviceFail) && !TransferFailed();
    if (lift) {
        scani_debug_msg("CTScanner_A3::Unlock scanner after the device's answer %d\n", recorded);
        m_bGuardLifted.store(true);
    }
    int ret = CommandResponse(e_A3_UnlockScanner);
    m_bGuardLifted.store(false);
    if (ret == ERROR_None)
        m_nLockState.store(0);
    else if (ret == ERROR_NoConnet)
        m_nLockState.store(2);
    gA3UnlockTick.store(WallClock());
    return ret;
}

int CTScanner_A3::cmdGetScannerStatus() const
{
    int locked = m_nLockState.load() != 0 ? 1 : 0;
    scani_debug_msg("CTScanner_A3::cmdGetScannerStatus: isLocked=%d\n", locked);
    return locked;
}

int CTScanner_A3::LockScanner()
{
    scani_debug_msg("CTScanner_A3::LockScanner\n");
    if (m_bUSB && m_pStream != nullptr) {
        if (auto* usb = dynamic_cast<CUSBStream*>(m_pStream))
            return static_cast<int>(usb->LockScanner());
    }
    return ERROR_None;
}

int CTScanner_A3::UnlockScanner()
{
    if (m_bUSB && m_pStream != nullptr) {
        if (auto* usb = dynamic_cast<CUSBStream*>(m_pStream))
            usb->UnLockScanner();
    }
    m_state.store(A3_State_Closed);
    scani_debug_msg("CTScanner_A3::UnlockScanner()\n");
    return ERROR_None;
}

int CTScanner_A3::SendData(void* data, unsigned int length)
{
    return CScanProtocolA3::SendData(data, length);
}

int CTScanner_A3::RecieveData(void* data, unsigned int length)
{
    return CScanProtocolA3::RecieveData(data, length);
}

int CTScanner_A3::SetJpegtoolPath(const char* path)
{
    std::lock_guard<std::mutex> lock(m_toolMutex);
    if (path == nullptr) {
        m_szJpegToolPath[0] = '\0';
        m_bJpegTool = false;
        return ERROR_None;
    }
    CopyTextField(m_szJpegToolPath, sizeof(m_szJpegToolPath), path, sizeof(m_szJpegToolPath));
    m_bJpegTool = true;
    return ERROR_None;
}
