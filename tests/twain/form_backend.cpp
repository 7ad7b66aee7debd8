// SPDX-License-Identifier: Apache-2.0
// A SANE backend of the tests' own, loaded by libsane through dll.conf as "tawqiform": one flatbed
// that can leave a colour out of a grey scan, as scanners for printed forms do. What it sends
// shows what was asked of it: every pixel of the frame is the code of the drop-out in force
// (kCodes), a colour scan is never dropped, and the size follows the resolution. It offers
// "White" but refuses it, as a model may refuse a value its family lists.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Option { kCount, kMode, kResolution, kDropOut, kOptions };

SANE_String_Const kModes[] = {SANE_VALUE_SCAN_MODE_GRAY, SANE_VALUE_SCAN_MODE_COLOR, nullptr};
SANE_String_Const kDropOuts[] = {"None", "Red", "Green", "Blue", "White", nullptr};
// The grey the frame is filled with for each drop-out above.
constexpr SANE_Byte kCodes[] = {20, 60, 100, 140, 180};
constexpr SANE_Range kResolutions = {50, 600, 1};
// The bed, in millimetres.
constexpr double kBedWidth = 40, kBedHeight = 30;

SANE_Option_Descriptor Describe(int option) {
    SANE_Option_Descriptor d{};
    d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    d.size = sizeof(SANE_Word);
    switch (option) {
        case kCount:
            d.name = "";
            d.title = SANE_TITLE_NUM_OPTIONS;
            d.desc = SANE_DESC_NUM_OPTIONS;
            d.type = SANE_TYPE_INT;
            d.cap = SANE_CAP_SOFT_DETECT;
            break;
        case kMode:
            d.name = SANE_NAME_SCAN_MODE;
            d.title = SANE_TITLE_SCAN_MODE;
            d.desc = SANE_DESC_SCAN_MODE;
            d.type = SANE_TYPE_STRING;
            d.size = 16;
            d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
            d.constraint.string_list = kModes;
            break;
        case kResolution:
            d.name = SANE_NAME_SCAN_RESOLUTION;
            d.title = SANE_TITLE_SCAN_RESOLUTION;
            d.desc = SANE_DESC_SCAN_RESOLUTION;
            d.type = SANE_TYPE_INT;
            d.unit = SANE_UNIT_DPI;
            d.constraint_type = SANE_CONSTRAINT_RANGE;
            d.constraint.range = &kResolutions;
            break;
        case kDropOut:
            d.name = "dropout";
            d.title = "Dropout";
            d.desc = "The colour left out of a grey scan, such as the printed lines of a form.";
            d.type = SANE_TYPE_STRING;
            d.size = 16;
            d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
            d.constraint.string_list = kDropOuts;
            break;
        default:
            break;
    }
    return d;
}

struct Scanner {
    SANE_Option_Descriptor options[kOptions];
    std::string mode = SANE_VALUE_SCAN_MODE_GRAY;
    SANE_Int resolution = 100;
    int dropOut = 0;  // in kDropOuts
    bool scanning = false;
    std::vector<SANE_Byte> frame;
    std::size_t sent = 0;

    Scanner() {
        for (int i = 0; i < kOptions; ++i) options[i] = Describe(i);
        Activate();
    }
    bool Colour() const { return mode == SANE_VALUE_SCAN_MODE_COLOR; }
    // A drop-out is for grey scans only.
    void Activate() {
        SANE_Int& cap = options[kDropOut].cap;
        cap = Colour() ? (cap | SANE_CAP_INACTIVE) : (cap & ~SANE_CAP_INACTIVE);
    }
    SANE_Parameters Parameters() const {
        SANE_Parameters p{};
        p.format = Colour() ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
        p.last_frame = SANE_TRUE;
        p.depth = 8;
        p.pixels_per_line = std::max(1, int(kBedWidth / 25.4 * resolution));
        p.lines = std::max(1, int(kBedHeight / 25.4 * resolution));
        p.bytes_per_line = p.pixels_per_line * (Colour() ? 3 : 1);
        return p;
    }
};

SANE_Device kDevice = {"card", "Tawqi", "form scanner", "flatbed scanner"};
const SANE_Device* kDevices[] = {&kDevice, nullptr};

SANE_Status SetString(Scanner& s, int option, const char* value, SANE_Int* info) {
    const SANE_String_Const* list = s.options[option].constraint.string_list;
    int found = -1;
    for (int i = 0; list[i]; ++i)
        if (std::strcmp(list[i], value) == 0) found = i;
    if (found < 0) return SANE_STATUS_INVAL;
    if (option == kMode) {
        s.mode = list[found];
        s.Activate();
        if (info) *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    }
    if (std::strcmp(list[found], "White") == 0) return SANE_STATUS_INVAL;
    s.dropOut = found;
    return SANE_STATUS_GOOD;
}

}  // namespace

extern "C" {

SANE_Status sane_tawqiform_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version) *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, 0);
    return SANE_STATUS_GOOD;
}

void sane_tawqiform_exit(void) {}

SANE_Status sane_tawqiform_get_devices(const SANE_Device*** list, SANE_Bool) {
    *list = kDevices;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_tawqiform_open(SANE_String_Const name, SANE_Handle* handle) {
    if (name && name[0] && std::strcmp(name, kDevice.name) != 0) return SANE_STATUS_INVAL;
    // Every opening starts from the device's defaults, as a real scanner's does.
    *handle = new Scanner;
    return SANE_STATUS_GOOD;
}

void sane_tawqiform_close(SANE_Handle handle) {
    delete static_cast<Scanner*>(handle);
}

const SANE_Option_Descriptor* sane_tawqiform_get_option_descriptor(SANE_Handle handle,
                                                                   SANE_Int option) {
    if (option < 0 || option >= kOptions) return nullptr;
    return &static_cast<Scanner*>(handle)->options[option];
}

SANE_Status sane_tawqiform_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                          void* value, SANE_Int* info) {
    Scanner& s = *static_cast<Scanner*>(handle);
    if (info) *info = 0;
    if (option < 0 || option >= kOptions || !value || s.scanning) return SANE_STATUS_INVAL;
    const SANE_Option_Descriptor& d = s.options[option];
    if (action == SANE_ACTION_GET_VALUE) {
        switch (option) {
            case kCount:
                *static_cast<SANE_Word*>(value) = kOptions;
                break;
            case kMode:
                std::strncpy(static_cast<char*>(value), s.mode.c_str(), std::size_t(d.size));
                break;
            case kResolution:
                *static_cast<SANE_Word*>(value) = s.resolution;
                break;
            case kDropOut:
                std::strncpy(static_cast<char*>(value), kDropOuts[s.dropOut], std::size_t(d.size));
                break;
            default:
                break;
        }
        return SANE_STATUS_GOOD;
    }
    if (action != SANE_ACTION_SET_VALUE || !SANE_OPTION_IS_SETTABLE(d.cap) ||
        !SANE_OPTION_IS_ACTIVE(d.cap))
        return SANE_STATUS_INVAL;
    if (option == kResolution) {
        const SANE_Word w = *static_cast<const SANE_Word*>(value);
        s.resolution = std::clamp(w, kResolutions.min, kResolutions.max);
        if (info) *info |= SANE_INFO_RELOAD_PARAMS | (w != s.resolution ? SANE_INFO_INEXACT : 0);
        return SANE_STATUS_GOOD;
    }
    return SetString(s, option, static_cast<const char*>(value), info);
}

SANE_Status sane_tawqiform_get_parameters(SANE_Handle handle, SANE_Parameters* parameters) {
    *parameters = static_cast<Scanner*>(handle)->Parameters();
    return SANE_STATUS_GOOD;
}

SANE_Status sane_tawqiform_start(SANE_Handle handle) {
    Scanner& s = *static_cast<Scanner*>(handle);
    const SANE_Parameters p = s.Parameters();
    const SANE_Byte code = s.Colour() ? kCodes[0] : kCodes[s.dropOut];
    s.frame.assign(std::size_t(p.bytes_per_line) * std::size_t(p.lines), code);
    s.sent = 0;
    s.scanning = true;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_tawqiform_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength,
                                SANE_Int* length) {
    Scanner& s = *static_cast<Scanner*>(handle);
    *length = 0;
    if (!s.scanning) return SANE_STATUS_CANCELLED;
    if (s.sent == s.frame.size()) return SANE_STATUS_EOF;
    const std::size_t n = std::min(s.frame.size() - s.sent, std::size_t(std::max(0, maxLength)));
    std::memcpy(data, s.frame.data() + s.sent, n);
    s.sent += n;
    *length = SANE_Int(n);
    return SANE_STATUS_GOOD;
}

void sane_tawqiform_cancel(SANE_Handle handle) {
    static_cast<Scanner*>(handle)->scanning = false;
}

SANE_Status sane_tawqiform_set_io_mode(SANE_Handle, SANE_Bool nonBlocking) {
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_tawqiform_get_select_fd(SANE_Handle, SANE_Int*) {
    return SANE_STATUS_UNSUPPORTED;
}

}  // extern "C"
