// SPDX-License-Identifier: Apache-2.0
// SANE for this process: initialised once on first use, left at the end of the process; the
// device list read off the window thread and kept; one scan run on a worker thread.
#pragma once

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QImage>

#include "twain/Scanner.h"

namespace tawqi::twain {

class Session {
public:
    // The one session; sane_init runs on the first call.
    static Session& Get();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Ready() const { return ready_; }

    // The device list, read on a thread of its own. Without refresh a list read before is
    // given again at once.
    std::shared_future<std::vector<DeviceInfo>> Devices(bool refresh);

    // The device's drop-out, read on a thread of its own by opening the device; nothing for a
    // device without one or one that would not open. Kept per device until the list is read
    // again.
    std::shared_future<std::optional<DropOutOffer>> DropOutOf(const DeviceInfo& device);

    // SANE calls are made one at a time, from whichever worker holds this.
    std::mutex& Lock() { return saneMutex_; }
    // With Lock() held: the kept list, or a fresh one when asked or when none is kept.
    std::vector<DeviceInfo> DevicesLocked(bool refresh);

    // Called after every SANE call that may load backends (the device list, opening a
    // device): makes SANE end at process exit before those backends' own statics go.
    static void BackendsMayHaveLoaded();

private:
    Session();
    void Exit();  // sane_exit, once; waits for a device list being read
    std::vector<DeviceInfo> ReadDevices();  // with Lock() held
    // Each load gets its own handler; by this many every backend has long been loaded.
    static constexpr int kMaxExitHandlers = 64;

    bool ready_ = false;
    std::mutex saneMutex_;
    std::mutex listMutex_;  // guards cached_, pending_, dropOuts_ and unopened_
    std::optional<std::vector<DeviceInfo>> cached_;
    std::shared_future<std::vector<DeviceInfo>> pending_;
    std::map<std::string, std::shared_future<std::optional<DropOutOffer>>> dropOuts_;  // by name
    std::set<std::string> unopened_;  // the devices of dropOuts_ that would not open
};

// One scan, shared between the window thread (which shows progress and may cancel) and the
// worker that talks to the scanner.
struct ScanJob {
    ScanSettings settings;
    // A quick look at the whole bed: the lowest resolution near kPreviewDpi, no area, and the
    // device's own preview option where it has one.
    bool preview = false;
    static constexpr int kPreviewDpi = 50;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<int> permille{-1};  // -1 while the amount to come is not known

    // Set by the worker before done.
    Outcome outcome = Outcome::Failed;
    int status = 0;  // the scanner's own status where the outcome is Failed, 0 when none
    QImage image;
    std::string foundDevice;  // the new name of the chosen scanner, when it had to be found
    double dotsPerInch = 0;   // the picture's resolution as the device gave it
};

// The worker's part: finds and opens the device, sets its options, reads every frame and
// closes it again on every path. Never throws.
void RunScan(ScanJob& job);

}  // namespace tawqi::twain
