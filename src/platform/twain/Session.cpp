// SPDX-License-Identifier: Apache-2.0
#include "twain/Session.h"
#include "vb/Variant.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <poll.h>
#include <pthread.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <signal.h>

namespace tawqi::twain {

namespace {

std::atomic<int> openHandles{0};

// Some backends set the process's signal actions to their own or to the default while they
// read (SANE's test backend leaves SIGTERM at the default after every scan), which would let a
// logout kill the program before it removes its private files. What the program had is put
// back when the backend is done.
class KeepSignalActions {
public:
    KeepSignalActions() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            saved_[i] = ::sigaction(kSignals[i], nullptr, &actions_[i]) == 0;
    }
    ~KeepSignalActions() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            if (saved_[i]) ::sigaction(kSignals[i], &actions_[i], nullptr);
    }
    KeepSignalActions(const KeepSignalActions&) = delete;
    KeepSignalActions& operator=(const KeepSignalActions&) = delete;

private:
    static constexpr std::array<int, 4> kSignals = {SIGTERM, SIGHUP, SIGINT, SIGPIPE};
    std::array<struct sigaction, 4> actions_{};
    std::array<bool, 4> saved_{};
};

std::string Text(SANE_String_Const s) {
    return s ? std::string(s) : std::string();
}

// An open device; closed whatever way the scan leaves.
class OpenDevice {
public:
    OpenDevice() = default;
    ~OpenDevice() { Close(); }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    SANE_Status Open(const std::string& name) {
        Close();
        SANE_Handle h = nullptr;
        const SANE_Status s = sane_open(name.c_str(), &h);
        Session::BackendsMayHaveLoaded();
        if (s == SANE_STATUS_GOOD && h) {
            handle_ = h;
            ++openHandles;
        }
        return h || s != SANE_STATUS_GOOD ? s : SANE_STATUS_INVAL;
    }
    void Close() {
        if (!handle_) return;
        // A scan still under way is ended first, as the standard asks before closing.
        sane_cancel(handle_);
        sane_close(handle_);
        handle_ = nullptr;
        --openHandles;
    }
    SANE_Handle get() const { return handle_; }

private:
    SANE_Handle handle_ = nullptr;
};

// The status behind an outcome that carries one, in this worker: a failure without an outcome of
// its own, or the drop-out's refusal.
thread_local SANE_Status unmapped = SANE_STATUS_GOOD;

Outcome FromStatus(SANE_Status s) {
    switch (s) {
        case SANE_STATUS_GOOD:
            return Outcome::Done;
        case SANE_STATUS_CANCELLED:
            return Outcome::Cancelled;
        case SANE_STATUS_JAMMED:
            return Outcome::Jammed;
        case SANE_STATUS_NO_DOCS:
            return Outcome::NoDocs;
        case SANE_STATUS_COVER_OPEN:
            return Outcome::CoverOpen;
        case SANE_STATUS_IO_ERROR:
            return Outcome::IoError;
        case SANE_STATUS_DEVICE_BUSY:
            return Outcome::Busy;
        case SANE_STATUS_ACCESS_DENIED:
            return Outcome::AccessDenied;
        case SANE_STATUS_NO_MEM:
            return Outcome::NoMemory;
        default:
            unmapped = s;
            return Outcome::Failed;
    }
}

// ---- Options by name ------------------------------------------------------------------------

const SANE_Option_Descriptor* FindOption(SANE_Handle h, std::string_view name, SANE_Int& index) {
    // Option 0 is the count; the list may change after any set, so it is walked every time.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return nullptr;
        if (d->name && vb::EqualsNoCaseAscii(d->name, name)) {
            index = i;
            return d;
        }
    }
}

std::optional<double> ParseNumber(std::string_view s) {
    double v = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<bool> ParseBool(std::string_view s) {
    const std::string v = vb::LowerAscii(s);
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return std::nullopt;
}

// The allowed value nearest to v (in the option's own unit).
double Constrain(const SANE_Option_Descriptor& d, double v) {
    const bool fixed = d.type == SANE_TYPE_FIXED;
    const auto unit = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
    if (d.constraint_type == SANE_CONSTRAINT_RANGE && d.constraint.range) {
        const SANE_Range& r = *d.constraint.range;
        const double lo = unit(r.min), hi = unit(r.max), q = unit(r.quant);
        v = std::clamp(v, lo, hi);
        if (q > 0) v = std::min(hi, lo + std::round((v - lo) / q) * q);
    } else if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST && d.constraint.word_list &&
               d.constraint.word_list[0] > 0) {
        const SANE_Word* list = d.constraint.word_list;
        double best = unit(list[1]);
        for (SANE_Word i = 2; i <= list[0]; ++i)
            if (std::abs(unit(list[i]) - v) < std::abs(best - v)) best = unit(list[i]);
        v = best;
    }
    return v;
}

// A string option to `value` in the device's own spelling of it; a value its list lacks or that
// does not fit is refused as the device would refuse it.
SANE_Status SetString(SANE_Handle h, SANE_Int index, const SANE_Option_Descriptor& d,
                      std::string_view value) {
    std::string v(value);
    if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST && d.constraint.string_list) {
        bool found = false;
        for (const SANE_String_Const* s = d.constraint.string_list; *s; ++s)
            if (vb::EqualsNoCaseAscii(*s, value)) {
                v = *s;
                found = true;
                break;
            }
        if (!found) return SANE_STATUS_INVAL;
    }
    if (d.size <= 0 || v.size() >= std::size_t(d.size)) return SANE_STATUS_INVAL;
    std::vector<char> buffer(std::size_t(d.size), '\0');
    std::memcpy(buffer.data(), v.data(), v.size());
    SANE_Int info = 0;
    return sane_control_option(h, index, SANE_ACTION_SET_VALUE, buffer.data(), &info);
}

// Sets one option by name when the device has it, it can be set now and the value suits it;
// anything else leaves the device as it was.
bool SetOption(SANE_Handle h, std::string_view name, std::string_view value) {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = FindOption(h, name, index);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
    SANE_Int info = 0;
    switch (d->type) {
        case SANE_TYPE_BOOL: {
            const auto b = ParseBool(value);
            if (!b || d->size != SANE_Int(sizeof(SANE_Word))) return false;
            SANE_Word w = *b ? SANE_TRUE : SANE_FALSE;
            return sane_control_option(h, index, SANE_ACTION_SET_VALUE, &w, &info) ==
                   SANE_STATUS_GOOD;
        }
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: {
            // Arrays (gamma tables and the like) are not taken from a settings line.
            const auto n = ParseNumber(value);
            if (!n || d->size != SANE_Int(sizeof(SANE_Word))) return false;
            const double v = Constrain(*d, *n);
            SANE_Word w = 0;
            if (d->type == SANE_TYPE_FIXED) {
                if (std::abs(v) >= 32767.0) return false;
                w = SANE_FIX(v);
            } else {
                if (std::abs(v) > 2147483647.0) return false;
                w = SANE_Word(std::lround(v));
            }
            return sane_control_option(h, index, SANE_ACTION_SET_VALUE, &w, &info) ==
                   SANE_STATUS_GOOD;
        }
        case SANE_TYPE_STRING:
            return SetString(h, index, *d, value) == SANE_STATUS_GOOD;
        case SANE_TYPE_BUTTON:
            return sane_control_option(h, index, SANE_ACTION_SET_VALUE, nullptr, &info) ==
                   SANE_STATUS_GOOD;
        default:
            return false;
    }
}

// The device's word for colour or grey, as its mode list spells it.
void SetMode(SANE_Handle h, const std::string& mode) {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = FindOption(h, SANE_NAME_SCAN_MODE, index);
    if (!d || d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST ||
        !d->constraint.string_list)
        return;
    const bool grey = vb::EqualsNoCaseAscii(mode, "gray");
    const std::array<std::string_view, 2> prefixes =
        grey ? std::array<std::string_view, 2>{"gray", "grey"}
             : std::array<std::string_view, 2>{"color", "colour"};
    for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) {
        const std::string v = vb::LowerAscii(*s);
        for (std::string_view p : prefixes)
            if (v.starts_with(p)) {
                SetOption(h, SANE_NAME_SCAN_MODE, *s);
                return;
            }
    }
}

// ---- The drop-out ---------------------------------------------------------------------------

bool IsDropOut(const SANE_Option_Descriptor& d) {
    if (d.type != SANE_TYPE_STRING || d.constraint_type != SANE_CONSTRAINT_STRING_LIST ||
        !d.constraint.string_list || d.size <= 0)
        return false;
    OptionText text{Text(d.name), Text(d.title), Text(d.desc), {}};
    for (const SANE_String_Const* s = d.constraint.string_list; *s; ++s) text.values.push_back(*s);
    return IsDropOut(text);
}

// Whether any drop-out option of the device takes part in a scan as it is set now.
bool DropOutActive(SANE_Handle h) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return false;
        if (IsDropOut(*d) && SANE_OPTION_IS_ACTIVE(d->cap)) return true;
    }
}

// The first drop-out option's values and setting, and in which of the chooser's modes it counts.
std::optional<DropOutOffer> ReadDropOut(SANE_Handle h) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return std::nullopt;
        if (!IsDropOut(*d)) continue;
        DropOutOffer offer;
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            offer.values.push_back(*s);
        std::vector<char> value(std::size_t(d->size) + 1, '\0');
        if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) ==
            SANE_STATUS_GOOD)
            offer.current = value.data();
        SetMode(h, "Color");
        offer.inColour = DropOutActive(h);
        SetMode(h, "Gray");
        offer.inGrey = DropOutActive(h);
        return offer;
    }
}

// The value on every drop-out option that takes part in this scan (a duplex scanner may have
// one a side); a value the device no longer lists, or will not take, is its refusal.
SANE_Status ApplyDropOut(SANE_Handle h, const std::string& value) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d) return SANE_STATUS_GOOD;
        if (!IsDropOut(*d) || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
            continue;
        if (const SANE_Status s = SetString(h, i, *d, value); s != SANE_STATUS_GOOD) return s;
    }
}

double ReadNumber(SANE_Handle h, std::string_view name) {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = FindOption(h, name, index);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || d->size != SANE_Int(sizeof(SANE_Word)) ||
        (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
        return 0;
    SANE_Word w = 0;
    if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
        return 0;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

// ---- The scan area ------------------------------------------------------------------------

// The four corner options, when the device has them all active and settable in millimetres or
// pixels.
struct Geometry {
    SANE_Int index[4] = {};
    const SANE_Option_Descriptor* d[4] = {};
};
constexpr const char* kCorners[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                                     SANE_NAME_SCAN_BR_Y};

std::optional<Geometry> FindGeometry(SANE_Handle h) {
    Geometry g;
    for (int i = 0; i < 4; ++i) {
        g.d[i] = FindOption(h, kCorners[i], g.index[i]);
        const SANE_Option_Descriptor* d = g.d[i];
        if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap) ||
            (d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_INT) ||
            (d->unit != SANE_UNIT_MM && d->unit != SANE_UNIT_PIXEL) ||
            d->size != SANE_Int(sizeof(SANE_Word)))
            return std::nullopt;
    }
    return g;
}

// Corner i to `mm` (its range's end for a negative value: the whole bed), in the option's unit.
void SetCorner(SANE_Handle h, const Geometry& g, int i, double mm, double dpi) {
    const SANE_Option_Descriptor& d = *g.d[i];
    double v = mm;
    if (mm < 0) {
        if (d.constraint_type != SANE_CONSTRAINT_RANGE || !d.constraint.range) return;
        const SANE_Word w = i < 2 ? d.constraint.range->min : d.constraint.range->max;
        v = d.type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
    } else if (d.unit == SANE_UNIT_PIXEL) {
        v = mm / 25.4 * dpi;
    }
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
    SetOption(h, kCorners[i], std::string_view(buffer, std::size_t(r.ptr - buffer)));
}

// Asks the device for the area only (or the whole bed); false when it has no such options and
// the program must cut the area out of the whole.
bool SetArea(SANE_Handle h, const ScanArea& area, double dpi) {
    const auto g = FindGeometry(h);
    if (!g) return false;
    // The top left to its least first, so that no bottom right is ever refused as above it.
    SetCorner(h, *g, 0, -1, dpi);
    SetCorner(h, *g, 1, -1, dpi);
    SetCorner(h, *g, 2, area.Empty() ? -1 : area.right, dpi);
    SetCorner(h, *g, 3, area.Empty() ? -1 : area.bottom, dpi);
    if (!area.Empty()) {
        SetCorner(h, *g, 0, area.left, dpi);
        SetCorner(h, *g, 1, area.top, dpi);
    }
    return true;
}

// The lowest resolution the device offers at or above `dpi`, else its least.
void SetLowResolution(SANE_Handle h, int dpi) {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = FindOption(h, SANE_NAME_SCAN_RESOLUTION, index);
    if (!d) return;
    double v = dpi;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const double lo = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(d->constraint.range->min)
                                                     : double(d->constraint.range->min);
        v = std::max(v, lo);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list &&
               d->constraint.word_list[0] > 0) {
        const SANE_Word* list = d->constraint.word_list;
        double best = -1, least = -1;
        for (SANE_Word i = 1; i <= list[0]; ++i) {
            const double w = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(list[i]) : double(list[i]);
            if (least < 0 || w < least) least = w;
            if (w >= dpi && (best < 0 || w < best)) best = w;
        }
        v = best > 0 ? best : least;
    }
    SetOption(h, SANE_NAME_SCAN_RESOLUTION, std::to_string(std::lround(v)));
}

double Resolution(SANE_Handle h) {
    const double r = ReadNumber(h, SANE_NAME_SCAN_RESOLUTION);
    return r > 0 ? r : ReadNumber(h, SANE_NAME_SCAN_X_RESOLUTION);
}

std::optional<FrameFormat> ToFormat(const SANE_Parameters& p) {
    FrameFormat f;
    switch (p.format) {
        case SANE_FRAME_GRAY:
            f.kind = FrameFormat::Kind::Gray;
            break;
        case SANE_FRAME_RGB:
            f.kind = FrameFormat::Kind::Rgb;
            break;
        case SANE_FRAME_RED:
            f.kind = FrameFormat::Kind::Red;
            break;
        case SANE_FRAME_GREEN:
            f.kind = FrameFormat::Kind::Green;
            break;
        case SANE_FRAME_BLUE:
            f.kind = FrameFormat::Kind::Blue;
            break;
        default:
            return std::nullopt;
    }
    f.lastFrame = p.last_frame != SANE_FALSE;
    f.bytesPerLine = p.bytes_per_line;
    f.pixelsPerLine = p.pixels_per_line;
    f.lines = p.lines;
    f.depth = p.depth;
    return f;
}

// Which device to open: the chosen one, else the one found again by its kind, else the only one.
Outcome Resolve(Session& session, ScanJob& job, OpenDevice& device) {
    const DeviceInfo& chosen = job.settings.device;
    if (!chosen.name.empty()) {
        const SANE_Status s = device.Open(chosen.name);
        if (s == SANE_STATUS_GOOD) return Outcome::Done;
        const std::vector<DeviceInfo> list = session.DevicesLocked(true);
        for (const DeviceInfo& d : list)
            if (d.name == chosen.name) return FromStatus(s);  // there, but it would not open
        for (const DeviceInfo& d : list)
            if (d.SameKind(chosen) && !chosen.vendor.empty()) {
                const SANE_Status again = device.Open(d.name);
                if (again != SANE_STATUS_GOOD) return FromStatus(again);
                job.foundDevice = d.name;
                return Outcome::Done;
            }
        // Gone for good: as if none had been chosen.
    }
    std::vector<DeviceInfo> list = session.DevicesLocked(false);
    if (list.empty()) list = session.DevicesLocked(true);
    if (list.empty()) return Outcome::NoDevice;
    if (list.size() > 1) return Outcome::NeedChoice;
    const SANE_Status s = device.Open(list.front().name);
    return s == SANE_STATUS_GOOD ? Outcome::Done : FromStatus(s);
}

Outcome Scan(Session& session, ScanJob& job) {
    std::lock_guard lock(session.Lock());
    OpenDevice device;
    if (const Outcome o = Resolve(session, job, device); o != Outcome::Done) return o;
    SANE_Handle h = device.get();

    SetMode(h, job.settings.mode);
    if (job.preview)
        SetLowResolution(h, ScanJob::kPreviewDpi);
    else if (job.settings.resolution > 0)
        SetOption(h, SANE_NAME_SCAN_RESOLUTION, std::to_string(job.settings.resolution));
    // Before Options, which has the last word.
    if (!job.settings.dropOut.empty())
        if (const SANE_Status s = ApplyDropOut(h, job.settings.dropOut); s != SANE_STATUS_GOOD) {
            unmapped = s;
            return Outcome::DropOutRefused;
        }
    for (const auto& [name, value] : ParseOptions(job.settings.options)) SetOption(h, name, value);
    if (job.preview) SetOption(h, SANE_NAME_PREVIEW, "yes");
    const double dpi = Resolution(h);
    // The area last, in the unit of the resolution now set; a preview sees the whole bed. With
    // no area chosen the device scans what it did before.
    const ScanArea area = job.preview ? ScanArea{} : job.settings.area;
    const bool deviceCuts = (!job.preview && area.Empty()) || SetArea(h, area, dpi);

    FrameAssembler assembler;
    std::vector<SANE_Byte> buffer(std::size_t(64) * 1024);
    // A three-pass scan has three frames; anything sending more is not followed further.
    for (int frame = 0;; ++frame) {
        if (job.cancel) return Outcome::Cancelled;
        SANE_Status s = sane_start(h);
        if (s != SANE_STATUS_GOOD) return job.cancel ? Outcome::Cancelled : FromStatus(s);
        // The parameters are final only now that the frame has started.
        SANE_Parameters p{};
        s = sane_get_parameters(h, &p);
        if (s != SANE_STATUS_GOOD) return FromStatus(s);
        const auto format = ToFormat(p);
        if (!format || frame >= 3 || !assembler.BeginFrame(*format)) return Outcome::BadFormat;
        const bool threePass =
            format->kind != FrameFormat::Kind::Gray && format->kind != FrameFormat::Kind::Rgb;
        const double frameBytes =
            format->lines > 0 ? double(format->lines) * format->bytesPerLine : 0;
        // Where the backend offers it, data are awaited here, so a cancel is seen at once and
        // never lands while the backend is still setting its reading up.
        SANE_Int fd = -1;
        const bool selectable = sane_get_select_fd(h, &fd) == SANE_STATUS_GOOD && fd >= 0;
        for (;;) {
            if (selectable) {
                pollfd ready{fd, POLLIN, 0};
                while (!job.cancel) {
                    const int n = ::poll(&ready, 1, 100);
                    if (n != 0 && !(n < 0 && errno == EINTR)) break;
                }
            }
            if (job.cancel) {
                // From this thread: backends differ in how well they take it from another one.
                sane_cancel(h);
                return Outcome::Cancelled;
            }
            SANE_Int got = 0;
            s = sane_read(h, buffer.data(), SANE_Int(buffer.size()), &got);
            if (got > 0 && (s == SANE_STATUS_GOOD || s == SANE_STATUS_EOF)) {
                if (!assembler.Append(buffer.data(), std::size_t(got))) return Outcome::TooLarge;
            }
            if (s == SANE_STATUS_EOF) break;
            if (s != SANE_STATUS_GOOD) return job.cancel ? Outcome::Cancelled : FromStatus(s);
            if (frameBytes > 0) {
                const double part = std::min(1.0, double(assembler.BytesInFrame()) / frameBytes);
                const double whole = threePass ? (frame + part) / 3.0 : part;
                job.permille = int(whole * 1000);
            }
        }
        if (format->lastFrame) break;
    }
    // The standard asks for sane_cancel once the last frame is read, to end the scan.
    sane_cancel(h);
    job.image = assembler.Image(dpi);
    job.dotsPerInch = dpi;
    // A device without the corner options scanned it all: the area is cut out here.
    if (!deviceCuts && !area.Empty() && !job.image.isNull()) {
        const QRect part = AreaPixels(area, dpi, job.image.size());
        job.image = part.isEmpty() ? QImage() : job.image.copy(part);
    }
    return job.image.isNull() ? Outcome::NoImage : Outcome::Done;
}

}  // namespace

// ---- Session --------------------------------------------------------------------------------

namespace {

// glibc loads its unwinder the first time a thread of the process ends by pthread_exit or is
// cancelled, and loads it under the loader's lock. SANE's test backend cancels its reader thread
// asynchronously once the last bytes are read, and so can catch the reader in that very load
// on its own way out: the lock goes with the thread, and the next dlopen in the process (the
// progress dialog's painting) waits for ever. A thread of ours ends first, so the load is done.
void LoadTheThreadUnwinder() {
    pthread_t t{};
    const auto exitAtOnce = [](void*) -> void* { ::pthread_exit(nullptr); };
    if (::pthread_create(&t, nullptr, exitAtOnce, nullptr) == 0) ::pthread_join(t, nullptr);
}

}  // namespace

Session& Session::Get() {
    static Session session;
    return session;
}

Session::Session() {
    LoadTheThreadUnwinder();
    SANE_Int version = 0;
    ready_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
}

Session::~Session() { Exit(); }

void Session::Exit() {
    std::shared_future<std::vector<DeviceInfo>> pending;
    {
        std::lock_guard lock(listMutex_);
        pending = pending_;
    }
    if (pending.valid()) pending.wait();
    std::lock_guard lock(saneMutex_);
    if (ready_) sane_exit();
    ready_ = false;
}

// Backends are loaded by the device list and by opening a device, and some keep static
// objects that their own exit code uses: those are destroyed at process exit in the reverse
// order of their making, so SANE must end before the last backend loaded goes. An exit handler
// registered after each load runs before that backend's statics are destroyed.
void Session::BackendsMayHaveLoaded() {
    static std::atomic<int> registered{0};
    if (registered.fetch_add(1) < kMaxExitHandlers) std::atexit([] { Get().Exit(); });
}

std::vector<DeviceInfo> Session::ReadDevices() {
    std::vector<DeviceInfo> out;
    if (!ready_) return out;
    const KeepSignalActions keep;
    const SANE_Device** list = nullptr;
    // Network scanners too: a bank's back office may share one.
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    BackendsMayHaveLoaded();
    if (status != SANE_STATUS_GOOD || !list) return out;
    for (const SANE_Device** d = list; *d; ++d) {
        if (!(*d)->name) continue;
        out.push_back({Text((*d)->name), Text((*d)->vendor), Text((*d)->model), Text((*d)->type)});
    }
    std::lock_guard lock(listMutex_);
    cached_ = out;
    return out;
}

std::vector<DeviceInfo> Session::DevicesLocked(bool refresh) {
    if (!refresh) {
        std::lock_guard lock(listMutex_);
        if (cached_) return *cached_;
    }
    return ReadDevices();
}

std::shared_future<std::optional<DropOutOffer>> Session::DropOutOf(const DeviceInfo& device) {
    std::lock_guard lock(listMutex_);
    auto& offer = dropOuts_[device.name];
    // A device that would not open (busy, switched off) is asked again the next time.
    if (offer.valid() && unopened_.erase(device.name) > 0) offer = {};
    if (!offer.valid())
        offer = std::async(std::launch::async, [this, name = device.name] {
                    std::lock_guard saneLock(saneMutex_);
                    std::optional<DropOutOffer> found;
                    if (!ready_) return found;
                    bool opened = false;
                    try {
                        const KeepSignalActions keep;
                        OpenDevice scanner;
                        opened = scanner.Open(name) == SANE_STATUS_GOOD;
                        if (opened) found = ReadDropOut(scanner.get());
                    } catch (const std::bad_alloc&) {
                        found.reset();
                    }
                    if (!opened) {
                        std::lock_guard listLock(listMutex_);
                        unopened_.insert(name);
                    }
                    return found;
                }).share();
    return offer;
}

std::shared_future<std::vector<DeviceInfo>> Session::Devices(bool refresh) {
    // Dropped after the lock: the last holder of a probe still under way waits for it.
    decltype(dropOuts_) dropped;
    std::lock_guard lock(listMutex_);
    if (refresh) {
        dropped.swap(dropOuts_);
        unopened_.clear();
    }
    if (pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return pending_;
    if (!refresh && cached_) {
        std::promise<std::vector<DeviceInfo>> ready;
        ready.set_value(*cached_);
        return ready.get_future().share();
    }
    pending_ = std::async(std::launch::async, [this] {
                   std::lock_guard saneLock(saneMutex_);
                   return ReadDevices();
               }).share();
    return pending_;
}

// ---- The worker's scan ----------------------------------------------------------------------

void RunScan(ScanJob& job) {
    Session& session = Session::Get();
    Outcome outcome = Outcome::Failed;
    unmapped = SANE_STATUS_GOOD;
    if (!session.Ready()) {
        outcome = Outcome::NoSane;
    } else {
        try {
            const KeepSignalActions keep;
            outcome = Scan(session, job);
        } catch (const std::bad_alloc&) {
            outcome = Outcome::NoMemory;
        } catch (...) {
            outcome = Outcome::Failed;
        }
    }
    if (outcome != Outcome::Done) job.image = QImage();
    // A cancel pressed while the last bytes came in still cancels: the operator asked for it.
    if (job.cancel) outcome = Outcome::Cancelled;
    job.outcome = outcome;
    if (outcome == Outcome::Failed || outcome == Outcome::DropOutRefused)
        job.status = int(unmapped);
    job.done = true;
}

namespace detail {
int OpenHandles() {
    return openHandles.load();
}
}  // namespace detail

}  // namespace tawqi::twain
