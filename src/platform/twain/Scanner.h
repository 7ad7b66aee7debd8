// SPDX-License-Identifier: Apache-2.0
// The scanner layer's own parts: the devices SANE offers, the scan settings kept per user, the
// backend options, and the assembly of SANE's frames into one picture. Twain.h is what the
// program calls; this is what the layer and its tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QImage>
#include <QRect>

namespace tawqi::twain {

// A device as SANE lists it. The name changes when a scanner is plugged in again elsewhere;
// vendor, model and type find it again.
struct DeviceInfo {
    std::string name, vendor, model, type;
    bool SameKind(const DeviceInfo& other) const {
        return vendor == other.vendor && model == other.model && type == other.type;
    }
};

// The per-user settings store keeps the choice under App().Title, section "Scanner":
//   Device, Vendor, Model, Type  the chosen scanner
//   Mode                         "Color" or "Gray"
//   Resolution                   dots per inch
//   Options                      further backend options, "name=value;name=value", set by
//                                name after Mode and Resolution (so they win); an option the
//                                device lacks, cannot set now or cannot take the value of is
//                                skipped. A name without "=" presses a button option.
//   Area                         the part of the bed to scan, "left;top;right;bottom" in
//                                millimetres from its top left corner, set last; empty or
//                                unreadable: all of it
inline constexpr const char* kSettingsSection = "Scanner";
// and, in a section of its own, the colour each kind of scanner is to drop (DropOutKey), as the
// device spells it; none for a kind never given one.
inline constexpr const char* kDropOutSection = "DropOut";

// A part of the scanner's bed in millimetres from its top left corner; empty: all of it.
struct ScanArea {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return !(right > left && bottom > top); }
    bool operator==(const ScanArea&) const = default;
};
std::string AreaText(const ScanArea& area);  // empty for an empty area
ScanArea ParseArea(std::string_view text);   // empty unless four numbers make an area
// The area's pixels in a picture of the whole bed scanned at `dotsPerInch`; the whole picture
// for an empty area.
QRect AreaPixels(const ScanArea& area, double dotsPerInch, QSize picture);

// A colour the scanner leaves out of a scan in its own hardware, such as a form's printed guide
// lines, where its driver has such an option: found by the option's name, title or
// description (a drop-out, or a colour filter of a grey scan), a list of values with at least
// one of red, green or blue.
struct OptionText {
    std::string name, title, description;
    std::vector<std::string> values;  // a string list's; empty for any other kind
};
bool IsDropOut(const OptionText& option);
// What a device's drop-out offers, as its driver spells the values.
struct DropOutOffer {
    std::vector<std::string> values;
    std::string current;                  // the device's own setting when it is opened
    bool inColour = true, inGrey = true;  // whether it takes part in a colour, a grey scan
    bool operator==(const DropOutOffer&) const = default;
};
// A value as the clerk reads it: the known colours in Arabic, anything else as the driver has it.
std::string DropOutLabel(std::string_view value);
// Where a kind of scanner keeps its drop-out: its vendor, model and type, which survive a replug.
std::string DropOutKey(const DeviceInfo& device);

struct ScanSettings {
    DeviceInfo device;  // empty name: none chosen
    std::string mode = "Color";
    int resolution = 200;
    std::string options;
    ScanArea area;
    std::string dropOut;  // the device's value; empty: the device's own
};
ScanSettings LoadSettings();
// Device, mode, resolution, area and (when not empty) the device's drop-out; not Options.
void SaveChoice(const ScanSettings& settings);
std::string LoadDropOut(const DeviceInfo& device);
void SaveDeviceName(const std::string& name);

// "name=value;name=value" in order; blanks around names and values are dropped, empty items
// skipped.
std::vector<std::pair<std::string, std::string>> ParseOptions(std::string_view text);

// One frame's parameters, as sane_get_parameters gives them after sane_start.
struct FrameFormat {
    enum class Kind { Gray, Rgb, Red, Green, Blue } kind = Kind::Gray;
    bool lastFrame = true;
    int bytesPerLine = 0;
    int pixelsPerLine = 0;
    int lines = 0;  // -1: not known before the end (hand scanners)
    int depth = 8;  // 1, 8 or 16
};

// Builds the picture from the bytes of each frame as they come, in pieces of any length. A
// frame's lines are complete only when all their bytes are in; a partial line at the end of a
// frame of unknown height is dropped. Grey pictures are 8-bit grey, colour ones 24-bit, line
// art (1-bit grey) a 1-bit picture whose set pixels are black. 16-bit samples (the machine's
// byte order) are reduced to 8 bits; 1-bit colour samples are full or no intensity.
class FrameAssembler {
public:
    // Raw data beyond this is refused: a picture that large is no signature.
    static constexpr std::size_t kMaxBytes = std::size_t(512) << 20;

    // False when the frame cannot be taken: an unknown depth, a line shorter than its pixels,
    // a frame that does not fit the ones before it.
    bool BeginFrame(const FrameFormat& format);
    // False when the data grow beyond kMaxBytes.
    bool Append(const std::uint8_t* data, std::size_t length);
    std::size_t BytesInFrame() const { return frames_.empty() ? 0 : frames_.back().data.size(); }
    // The picture, with its resolution (dots per inch, 0 for none known); null when no whole
    // line came.
    QImage Image(double dotsPerInch) const;

private:
    struct Frame {
        FrameFormat format;
        std::vector<std::uint8_t> data;
    };
    std::vector<Frame> frames_;
    std::size_t total_ = 0;
};

// How a scan ended, and what the operator is told of it.
enum class Outcome {
    Done,
    Cancelled,
    NoSane,
    NoDevice,
    NeedChoice,
    Jammed,
    NoDocs,
    CoverOpen,
    IoError,
    Busy,
    AccessDenied,
    NoMemory,
    TooLarge,
    NoImage,
    BadFormat,
    Failed,
    DropOutRefused,  // the device would not take the drop-out chosen for it
};
// The Arabic message for an outcome; empty for Done, Cancelled and NeedChoice.
std::string MessageFor(Outcome outcome);
// Why, beneath the message, where more is known: the program's limit, or the scanner's status
// (a SANE status) for a scan that failed without a reason of its own. Empty otherwise.
std::string ReasonFor(Outcome outcome, int status = 0);
// Why a drop-out was refused: the colour, and what the device's status says.
std::string DropOutReason(std::string_view value, int status);

namespace detail {
// How many scanner handles are open now; tests check that none stays open.
int OpenHandles();
}  // namespace detail

}  // namespace tawqi::twain
