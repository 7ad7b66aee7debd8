// SPDX-License-Identifier: Apache-2.0
// The demo bank: a plausible central database for trying the program and for the benchmarks.
// Everything comes from one fixed seed, so two loads of the same size hold the same bank.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "admin/Admin.h"
#include "admin/Csv.h"
#include "admin/Import.h"
#include "bank/auth/Stamp.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;
namespace fs = std::filesystem;
using sql::Value;

namespace {

// Builds a made-up bank from a seeded generator and loads it through the same CSV import that real
// exports use. LoadDemoBank draws the signature pictures, checks that the tables are empty, writes
// the lists, accounts, agents and old numbers to files in a temporary folder, and imports them.
// The operator and the signatures come after that, because they need ids which exist only once the
// rows are in the database. One Rng is passed through all the helpers, so adding, removing or
// moving a single draw changes everything drawn later. The database work ends with one commit.
constexpr std::int64_t kBankId = 5;
constexpr const char* kBankName = "المصرف التجاري التجريبي";
// Must be one of the ids in kBranches: the operator's row and the showcase account both use it.
constexpr std::int64_t kOperatorBranch = 7;
// The account that the short form "12.345" names at the operator's branch.
constexpr std::int64_t kShowcaseType = 12;
constexpr std::int64_t kShowcaseSerial = 345;
constexpr std::int64_t kSignatureKind = 1;
constexpr std::int64_t kProgramAppId = 17;
// Signed accounts are capped: a million accounts need no million pictures.
constexpr std::int64_t kMaxSignedAccounts = 1500;
// Stored signatures pick from this many drawn pictures, so many rows share the same bytes and
// digest.
constexpr int kPicturePool = 32;

// splitmix64: small, fast and the same everywhere (the standard distributions are not).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so the overflow here is intended
        // and well defined.
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be above zero, since zero would divide by zero. The result runs from 0 to n - 1.
    std::int64_t Below(std::int64_t n) { return static_cast<std::int64_t>(Next() % n); }
    // Both ends are included: Between(8, 16) is 8 + Below(9). hi must not be less than lo.
    std::int64_t Between(std::int64_t lo, std::int64_t hi) { return lo + Below(hi - lo + 1); }
    // Chance(40) is true for the draws 0 to 39. It uses up one draw whatever the answer.
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T, std::size_t N>
    const T& Pick(const std::array<T, N>& a) {
        return a[static_cast<std::size_t>(Below(N))];
    }

private:
    // The whole state of the generator. A copy would repeat the same values, so helpers take the
    // Rng by reference.
    std::uint64_t s_;
};

// Both spellings of a name sit in one entry, so a single draw gives an Arabic and a Latin name
// that match.
struct Named {
    const char* arabic;
    const char* latin;
};

// The ids must stay 1 to 12 without gaps: kCities is indexed with the id minus one, and the old
// numbers draw a branch with Between(1, 12).
const std::array<std::pair<std::int64_t, const char*>, 12> kBranches{{
    {1, "الفرع الرئيسي - دمشق"},
    {2, "فرع المزة"},
    {3, "فرع حلب"},
    {4, "فرع حمص"},
    {5, "فرع اللاذقية"},
    {6, "فرع طرطوس"},
    {7, "فرع حماة"},
    {8, "فرع درعا"},
    {9, "فرع دير الزور"},
    {10, "فرع السويداء"},
    {11, "فرع إدلب"},
    {12, "فرع الحسكة"},
}};
// The city of each branch above, in the same order.
const std::array<const char*, 12> kCities{"دمشق",      "دمشق",     "حلب",  "حمص",
                                          "اللاذقية",  "طرطوس",    "حماة", "درعا",
                                          "دير الزور", "السويداء", "إدلب", "الحسكة"};
// MakeHolder and MasterRow use these codes as plain numbers, so a code changed here has to be
// changed there too.
const std::array<std::pair<std::int64_t, const char*>, 5> kAccountTypes{{
    {10, "حساب جاري"},
    {11, "حساب توفير"},
    {12, "حساب جاري تجاري"},
    {13, "وديعة لأجل"},
    {20, "حساب رواتب"},
}};
// MakeHolder assigns these codes by literal, and MasterRow treats code 1 as a person, who alone
// gets a birth date, a gender, a profession and the like.
const std::array<std::pair<std::int64_t, const char*>, 4> kCustTypes{{
    {1, "فرد"},
    {2, "شركة"},
    {3, "جهة حكومية"},
    {4, "جمعية أو منظمة"},
}};
const std::array<std::pair<std::int64_t, const char*>, 4> kCustClasses{{
    {1, "عادي"},
    {2, "مميز"},
    {3, "كبار العملاء"},
    {4, "موظف في المصرف"},
}};
struct Currency {
    std::int64_t code;
    const char* shortName;
    const char* name;
    bool isDefault;
};
// LoadDemoBank picks the codes 1, 2 and 3 by literal, and MasterRow scales amounts by whether the
// code is 1.
const std::array<Currency, 3> kCurrencies{{
    {1, "SYP", "ليرة سورية", true},
    {2, "USD", "دولار أمريكي", false},
    {3, "EUR", "يورو", false},
}};

const std::array<Named, 24> kMaleNames{{
    {"محمد", "Mohammad"}, {"أحمد", "Ahmad"},      {"محمود", "Mahmoud"}, {"خالد", "Khaled"},
    {"عمر", "Omar"},      {"علي", "Ali"},         {"حسن", "Hasan"},     {"حسين", "Hussein"},
    {"يوسف", "Yousef"},   {"إبراهيم", "Ibrahim"}, {"سامر", "Samer"},    {"باسل", "Basel"},
    {"فادي", "Fadi"},     {"رامي", "Rami"},       {"طارق", "Tareq"},    {"ماهر", "Maher"},
    {"وائل", "Wael"},     {"زياد", "Ziad"},       {"نبيل", "Nabil"},    {"عماد", "Imad"},
    {"جورج", "George"},   {"إلياس", "Elias"},     {"ميشيل", "Michel"},  {"سليمان", "Suleiman"},
}};
// Used for female holders and agents, and also for the mother's name of each person.
const std::array<Named, 16> kFemaleNames{{
    {"فاطمة", "Fatima"},
    {"مريم", "Maryam"},
    {"سارة", "Sara"},
    {"هدى", "Huda"},
    {"رنا", "Rana"},
    {"لينا", "Lina"},
    {"ريم", "Reem"},
    {"نور", "Nour"},
    {"سلمى", "Salma"},
    {"ديما", "Dima"},
    {"هبة", "Hiba"},
    {"رغد", "Raghad"},
    {"ليلى", "Layla"},
    {"منى", "Mona"},
    {"عبير", "Abeer"},
    {"كندة", "Kinda"},
}};
const std::array<Named, 24> kFamilies{{
    {"الحلبي", "Al-Halabi"},  {"الشامي", "Al-Shami"},   {"الخطيب", "Al-Khatib"},
    {"العلي", "Al-Ali"},      {"الحمصي", "Al-Homsi"},   {"السيد", "Al-Sayed"},
    {"النجار", "Al-Najjar"},  {"الحداد", "Al-Haddad"},  {"الأحمد", "Al-Ahmad"},
    {"المصري", "Al-Masri"},   {"القاسم", "Al-Qasem"},   {"الزعبي", "Al-Zoubi"},
    {"الأسمر", "Al-Asmar"},   {"عيسى", "Issa"},         {"حداد", "Haddad"},
    {"خوري", "Khoury"},       {"عبد الله", "Abdullah"}, {"الصباغ", "Al-Sabbagh"},
    {"الدروبي", "Al-Droubi"}, {"العطار", "Al-Attar"},   {"الجابي", "Al-Jabi"},
    {"قباني", "Kabbani"},     {"الطويل", "Al-Taweel"},  {"العمر", "Al-Omar"},
}};
const std::array<Named, 5> kTrades{{
    {"للتجارة العامة", "General Trading"},
    {"للصناعات الغذائية", "Food Industries"},
    {"للمقاولات", "Contracting"},
    {"للنقل والشحن", "Transport and Shipping"},
    {"للاستيراد والتصدير", "Import and Export"},
}};
const std::array<const char*, 4> kDirectorates{"مديرية التربية", "مديرية الصحة", "مديرية المالية",
                                               "مؤسسة المياه"};
const std::array<const char*, 4> kSocieties{"جمعية رعاية الأيتام", "جمعية أصدقاء المريض",
                                            "جمعية البر والخدمات الاجتماعية", "جمعية الحرفيين"};
const std::array<const char*, 12> kProfessions{"مهندس", "طبيب", "معلم",  "محام",
                                               "تاجر",  "موظف", "محاسب", "صيدلاني",
                                               "مزارع", "سائق", "طالب",  "متقاعد"};
const std::array<const char*, 6> kEmployers{"القطاع الخاص", "وزارة التربية",  "المشفى الوطني",
                                            "أعمال حرة",    "شركة الاتصالات", "الجامعة"};
const std::array<const char*, 6> kDistricts{"الحي الشرقي", "الحي الغربي", "المركز",
                                            "الضاحية",     "حي الجامعة",  "السوق القديم"};
const std::array<const char*, 6> kStreets{"شارع الثورة", "شارع بغداد",   "شارع الحمراء",
                                          "شارع النصر",  "شارع القوتلي", "شارع الجلاء"};
// The first entry is there twice, which gives it half of the draws.
const std::array<const char*, 4> kNationalities{"سورية", "سورية", "لبنانية", "أردنية"};
const std::array<const char*, 4> kRelations{"وكيل عام", "وكيل خاص", "مفوض بالتوقيع", "ولي أمر"};
const std::array<const char*, 4> kOfficers{"رامي الخطيب", "هبة السيد", "وائل النجار",
                                           "لينا الحداد"};
const std::array<const char*, 3> kNotes{"عميل قديم", "يفضل التواصل هاتفياً",
                                        "تحديث البيانات مطلوب"};

// Days since 1970-01-01 as "YYYY-MM-DD".
std::string DateText(std::int64_t days) {
    // The calendar type does the leap year arithmetic; day 0 gives "1970-01-01".
    const std::chrono::year_month_day ymd{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::int64_t Days(int year, int month, int day) {
    using namespace std::chrono;
    // The reverse of DateText: Days(1970, 1, 2) is 1. Dates held as day counts can be compared,
    // added to and drawn with Between.
    return sys_days{std::chrono::year{year} / month / day}.time_since_epoch().count();
}

// UTC, ISO 8601 with milliseconds, as the bank object stamps what it stores.
std::string StampText(Rng& rng, std::int64_t days) {
    // The hour lies between 8 and 16, so the stamps fall in the daytime. The text has the form
    // "T09:05:07.042Z", 14 characters, and takes four draws.
    char text[24];
    std::snprintf(text, sizeof text, "T%02d:%02d:%02d.%03dZ", static_cast<int>(rng.Between(8, 16)),
                  static_cast<int>(rng.Below(60)), static_cast<int>(rng.Below(60)),
                  static_cast<int>(rng.Below(1000)));
    return DateText(days) + text;
}

std::string Digits(Rng& rng, int count) {
    // The first digit is never 0, so the text keeps its full length even if something reads it as
    // a number.
    std::string s;
    s.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        s += static_cast<char>('0' + (i == 0 ? rng.Between(1, 9) : rng.Below(10)));
    return s;
}

std::string AccountNumber(std::int64_t branch, std::int64_t type, std::int64_t serial) {
    // Pads the parts to 3, 3 and 9 digits: branch 7, type 12 and serial 345 give
    // "007012000000345". The serial differs for each holder, so no two holders share a number.
    char text[32];
    std::snprintf(text, sizeof text, "%03lld%03lld%09lld", static_cast<long long>(branch),
                  static_cast<long long>(type), static_cast<long long>(serial));
    return text;
}


// The digest is taken over exactly the bytes in jpeg; the two are stored side by side in a
// signature row.
struct Picture {
    std::string jpeg;
    std::string sha256;
};

// A signature-like scrawl in blue ink: a few joined curves and a flourish under them.
Picture DrawSignature(Rng& rng) {
    QImage image(360, 140, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it must be filled before anything is drawn on it.
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the image is
        // encoded.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The width runs from 1.8 to 3.2, because Below(15) / 10.0 adds 0.0 to 1.4.
        p.setPen(QPen(QColor(20, 30, 120), 1.8 + static_cast<double>(rng.Below(15)) / 10.0,
                      Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        double x = static_cast<double>(rng.Between(15, 45));
        double y = static_cast<double>(rng.Between(55, 95));
        path.moveTo(x, y);
        const int strokes = static_cast<int>(rng.Between(3, 6));
        for (int i = 0; i < strokes; ++i) {
            const double step = static_cast<double>(rng.Between(35, 65));
            // Each call draws a new offset, so the two control points of a curve bend
            // independently.
            const auto jitter = [&] { return static_cast<double>(rng.Between(-45, 45)); };
            if (rng.Chance(40)) {
                // A loop, as a pen makes in a capital or an "l".
                const double h = static_cast<double>(rng.Between(30, 60));
                // The first control point lies ahead of the end point and the second behind the
                // start, which turns the curve back over itself. It therefore advances only half a
                // step.
                path.cubicTo(x + step, y - h, x - step / 3, y - h, x + step / 2,
                             y + static_cast<double>(rng.Between(-5, 10)));
                x += step / 2;
            } else {
                path.cubicTo(x + step / 3, y + jitter(), x + 2 * step / 3, y + jitter(), x + step,
                             y + static_cast<double>(rng.Between(-15, 15)));
                x += step;
            }
            // The end height was drawn inside the call above, so it is read back from the path for
            // the next stroke to start from.
            y = path.currentPosition().y();
        }
        p.drawPath(path);
        QPainterPath flourish;
        flourish.moveTo(static_cast<double>(rng.Between(20, 60)), 110);
        flourish.quadTo(180, static_cast<double>(rng.Between(100, 135)),
                        static_cast<double>(rng.Between(250, 340)), 105);
        p.drawPath(flourish);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(75);
    // The write fails if Qt has no JPEG writer at hand, for one; the load then stops before the
    // transaction is opened.
    if (!writer.write(image))
        throw std::runtime_error("cannot encode a demo signature as JPEG: " +
                                 writer.errorString().toStdString());
    Picture picture;
    // Copied with an explicit length, because JPEG data contains zero bytes that would cut a C
    // string short.
    picture.jpeg.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    picture.sha256 = bank::auth::Sha256Hex(picture.jpeg);
    return picture;
}

// Signatures go in as multi-row INSERTs where the engine parses them cheaply (PostgreSQL, one
// round trip for many rows) and as single rows of one cached statement on SQLite, which binds
// "$n" parameters by name and would slow down on very long statements.
class BulkInsert {
public:
    BulkInsert(sql::Connection& c, std::string table, std::vector<std::string> columns)
        : c_(c), table_(std::move(table)), columns_(std::move(columns)) {
        // With ten columns PostgreSQL gets 8000 / 10 = 800 rows per statement. On the other engine
        // 1 / 10 is 0, which max raises to one row. The list of columns must not be empty, and
        // columns_ is read here because the parameter has been moved from.
        const std::size_t maxParams = c_.engine() == sql::Engine::Postgres ? 8000 : 1;
        rowsPerStatement_ = std::max<std::size_t>(1, maxParams / columns_.size());
        values_.reserve(rowsPerStatement_ * columns_.size());
    }
    // A copy would hold the same waiting rows and insert them a second time.
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    void Add(std::vector<Value>&& row) {
        // With this check values_ holds whole rows at all times, which the row count in Flush and
        // the numbering of parameters rely on.
        if (row.size() != columns_.size())
            throw std::logic_error("demo row of " + table_ + " has the wrong number of values");
        for (auto& v : row) values_.push_back(std::move(v));
        // Sends the batch as soon as it is full, so values_ never outgrows the space reserved for
        // it.
        if (values_.size() == rowsPerStatement_ * columns_.size()) Flush();
    }

    // Call this once after the last Add: there is no destructor that sends a partly filled batch,
    // so its rows would be lost. With nothing waiting it does nothing.
    void Flush() {
        if (values_.empty()) return;
        const std::size_t rows = values_.size() / columns_.size();
        // Full batches reuse one statement text, and only a shorter last batch gets its own. On
        // PostgreSQL 1700 signatures would go as 800, 800 and 100.
        if (rows == rowsPerStatement_) {
            if (fullStatement_.empty()) fullStatement_ = Statement(rows);
            c_.Execute(fullStatement_, values_);
        } else {
            c_.Execute(Statement(rows), values_);
        }
        values_.clear();
    }

private:
    std::string Statement(std::size_t rows) const {
        // The parameter numbers run on across the rows: two rows of two columns give ($1, $2),
        // ($3, $4), the order in which Add stores the values. Table and column names go into the
        // text unescaped, so they must be fixed names and not input.
        std::string s = "INSERT INTO " + table_ + " (";
        for (std::size_t i = 0; i < columns_.size(); ++i) s += (i ? ", " : "") + columns_[i];
        s += ") VALUES ";
        std::size_t n = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            s += r ? ", (" : "(";
            for (std::size_t i = 0; i < columns_.size(); ++i)
                s += (i ? ", $" : "$") + std::to_string(++n);
            s += ")";
        }
        return s;
    }

    sql::Connection& c_;
    std::string table_;
    std::vector<std::string> columns_;
    std::size_t rowsPerStatement_ = 1;
    // Built at the first full batch and then kept, so the text stays identical from one call to
    // the next.
    std::string fullStatement_;
    // The waiting rows one after another, each in the order of columns_.
    std::vector<Value> values_;
};

// The demo's export of the core system: one CSV file as the import reads it.
class ExportFile {
public:
    // The column names become the header record and fix the width that Add requires of each row.
    // The header stays in buffer_ until the first write.
    ExportFile(const fs::path& file, const std::vector<std::string>& columns)
        : out_(file, std::ios::binary | std::ios::trunc), path_(file), width_(columns.size()) {
        if (!out_) throw std::runtime_error("cannot write " + file.string());
        csv::AppendRecord(buffer_, {columns.begin(), columns.end()});
    }

    void Add(std::span<const Value> row) {
        if (row.size() != width_)
            throw std::logic_error("demo row of " + path_.string() + " has the wrong width");
        // The record is written from views into these strings, so they must live until
        // AppendRecord returns. Keeping the vector as a member spares an allocation per row.
        texts_.clear();
        for (const Value& v : row) {
            if (std::holds_alternative<std::nullptr_t>(v)) {
                // Null becomes an empty field, since CSV has no other mark for it.
                texts_.emplace_back();
            } else if (const auto* d = std::get_if<double>(&v)) {
                char buf[40];
                // to_chars ignores the locale and writes the shortest text that reads back as the
                // same double. That can be the exponent form: 1000000.0 comes out as "1e+06", so
                // whoever reads the file has to accept it.
                texts_.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, *d).ptr);
            } else {
                texts_.push_back(sql::AsText(v));
            }
        }
        csv::AppendRecord(buffer_, {texts_.begin(), texts_.end()});
        // Rows gather in memory and go out about a mebibyte at a time, so even a large bank is not
        // held whole.
        if (buffer_.size() > (1 << 20)) Write();
    }

    // Must be called before the file is read: nothing else writes out the last rows. A failed
    // write leaves its mark on the stream, so the one check after close also catches errors from
    // earlier writes.
    void Close() {
        Write();
        out_.close();
        if (!out_) throw std::runtime_error("cannot write " + path_.string());
    }

private:
    void Write() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    std::ofstream out_;
    fs::path path_;
    std::size_t width_;
    std::string buffer_;
    std::vector<std::string> texts_;
};

// A private folder for the export, gone with the load.
class ExportFolder {
public:
    ExportFolder() {
        // mkdtemp overwrites the six X in place with the name it chose, so it needs a writable
        // string. It creates the folder with access for its owner only.
        std::string pattern = (fs::temp_directory_path() / "tawqi-demo-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder for the demo's export files");
        path_ = pattern;
    }
    ~ExportFolder() {
        // The overload with an error code does not throw for file system errors. An exception
        // leaving a destructor would end the program, above all while another is already on its
        // way.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the folder while the first object still uses it.
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

// These four helpers fix the type of a value through their parameter, so a literal such as 0 goes
// in as a 64-bit integer and a C string as text.
Value Text(std::string s) {
    return Value{std::move(s)};
}
Value Int(std::int64_t v) {
    return Value{v};
}
Value Real(double v) {
    return Value{v};
}
Value Null() {
    return Value{nullptr};
}

void RequireEmpty(sql::Connection& c) {
    static const char* const tables[] = {
        "ORV_Bank",        "ORV_Branch",       "ORV_User",      "ORV_Master",
        "ORV_Currency",    "ORV_AccountType",  "ORV_CustType",  "ORV_CustClass",
        "ORV_SystemValue", "ORV_Tesra_OldNum", "ORV_Signature",
    };
    for (const char* table : tables) {
        // COUNT gives one row even for an empty table, so the first cell can be read without a
        // check.
        const auto r = c.Query(std::string("SELECT COUNT(*) FROM ") + table);
        if (sql::AsInt(r.rows.at(0).at(0)) != 0)
            throw std::runtime_error(
                "the database is not empty (" + std::string(table) +
                " has rows); the demo bank loads only into a newly initialised database");
    }
}

// The bank's own row and its size limit are the administrator's; the lists come from the core
// system's export.
void LoadBankSettings(sql::Connection& c) {
    c.Execute("INSERT INTO ORV_Bank (Bk_Id, Bk_Name) VALUES ($1, $2)",
              std::vector<Value>{Int(kBankId), Text(kBankName)});
    // The value column takes text, so the number is passed as a string.
    c.Execute("INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ($1, $2)",
              std::vector<Value>{Text("Sys_SignSize"), Text("30")});
}

template <std::size_t N>
void WriteList(const fs::path& file, const char* code, const char* name,
               const std::array<std::pair<std::int64_t, const char*>, N>& rows) {
    // Serves the lists that consist of an id and a name. The size of the array is a template
    // parameter, so the tables can differ in length.
    ExportFile out(file, {code, name});
    for (const auto& [id, text] : rows) {
        const Value row[] = {Int(id), Text(text)};
        out.Add(row);
    }
    out.Close();
}

void WriteReferenceLists(const ExportFolder& folder, std::vector<ImportFile>& files) {
    WriteList(folder / "branches.csv", "Br_Id", "Br_Name", kBranches);
    WriteList(folder / "account-types.csv", "At_Code", "At_Name", kAccountTypes);
    WriteList(folder / "customer-types.csv", "Ct_Code", "Ct_Name", kCustTypes);
    WriteList(folder / "customer-classes.csv", "Cc_Code", "Cc_Name", kCustClasses);
    // Currencies have four columns, so WriteList does not fit them.
    ExportFile currencies(folder / "currencies.csv", {"Cy_Code", "Cy_Short", "Cy_Name", "Cy_IsDefault"});
    for (const auto& cy : kCurrencies) {
        const Value row[] = {Int(cy.code), Text(cy.shortName), Text(cy.name),
                             Int(cy.isDefault ? 1 : 0)};
        currencies.Add(row);
    }
    currencies.Close();
    // Each file is closed by now and complete on disk; the import reads them by path later on.
    files.push_back({ImportKind::Branches, folder / "branches.csv"});
    files.push_back({ImportKind::AccountTypes, folder / "account-types.csv"});
    files.push_back({ImportKind::CustomerTypes, folder / "customer-types.csv"});
    files.push_back({ImportKind::CustomerClasses, folder / "customer-classes.csv"});
    files.push_back({ImportKind::Currencies, folder / "currencies.csv"});
}

// The holder of one or two accounts (the same number in two currencies).
struct Holder {
    // Both accounts of a holder share these values; only the currency and what MasterRow draws
    // differ between them.
    std::string name;
    std::string latin;
    std::int64_t custType = 1;
    bool female = false;
    std::int64_t branch = 1;
    std::int64_t type = 10;
    std::int64_t serial = 0;
    std::int64_t custClass = 1;
    // Days since 1970-01-01, as Days returns them.
    std::int64_t opened = 0;
};

Holder MakeHolder(Rng& rng, std::int64_t serial) {
    Holder h;
    h.serial = serial;
    h.branch = kBranches[static_cast<std::size_t>(rng.Below(kBranches.size()))].first;
    // Splits 0 to 99 into 85 % persons, 8 % companies, 3 % public bodies and 4 % societies.
    const std::int64_t kind = rng.Below(100);
    const char* city = kCities[static_cast<std::size_t>(h.branch - 1)];
    // Drawn for each holder, though only persons and companies use it. Moving it into their
    // branches would shift the later draws.
    const Named& family = rng.Pick(kFamilies);
    if (kind < 85) {
        h.custType = 1;
        h.female = rng.Chance(40);
        const Named& first = h.female ? rng.Pick(kFemaleNames) : rng.Pick(kMaleNames);
        const Named& father = rng.Pick(kMaleNames);
        h.name = std::string(first.arabic) + " " + father.arabic + " " + family.arabic;
        h.latin = std::string(first.latin) + " " + father.latin + " " + family.latin;
        // The chained chances give type 10 to 70 %, type 11 to 15 %, and types 20 and 13 to 7.5 %
        // each.
        h.type = rng.Chance(70) ? 10 : rng.Chance(50) ? 11 : rng.Chance(50) ? 20 : 13;
    } else if (kind < 93) {
        h.custType = 2;
        const Named& trade = rng.Pick(kTrades);
        h.name = std::string("شركة ") + family.arabic + " " + trade.arabic;
        h.latin = std::string(family.latin) + " " + trade.latin + " Co.";
        h.type = rng.Chance(80) ? 12 : 13;
    } else if (kind < 96) {
        h.custType = 3;
        h.name = std::string(rng.Pick(kDirectorates)) + " في " + city;
        h.latin = std::string("Public directorate, branch ") + std::to_string(h.branch);
        h.type = 10;
    } else {
        h.custType = 4;
        h.name = std::string(rng.Pick(kSocieties)) + " في " + city;
        h.latin = std::string("Society, branch ") + std::to_string(h.branch);
        h.type = 10;
    }
    // Works out as 80 % class 1, 10 % class 2, 6 % class 3 and 4 % class 4.
    h.custClass = rng.Chance(80) ? 1 : rng.Chance(50) ? 2 : rng.Chance(60) ? 3 : 4;
    // The last possible day lies before the fixed "today" in MasterRow, which draws a date between
    // the two and needs them in that order.
    h.opened = rng.Between(Days(1995, 1, 1), Days(2025, 6, 30));
    return h;
}

std::vector<Value> MasterRow(Rng& rng, std::int64_t id, const Holder& h, std::int64_t ccy,
                             const std::string& number) {
    const bool person = h.custType == 1;
    const char* city = kCities[static_cast<std::size_t>(h.branch - 1)];
    // 90 % get status 1, 6 % status 2 and 4 % status 3. Only status 3 gets a closing date.
    const std::int64_t status = rng.Chance(90) ? 1 : rng.Chance(60) ? 2 : 3;
    // A fixed day and not the clock, so the dates do not depend on when the load runs.
    const std::int64_t today = Days(2025, 12, 1);
    // This one day serves as the last transaction, as the closing date where there is one, and as
    // the day of the modification stamp.
    const std::int64_t lastTx = rng.Between(h.opened, today);
    const double scale = ccy == 1 ? 1.0 : 0.01;
    // In currency 1 a whole number below 90 million, otherwise hundredths: a draw of 1234567 gives
    // 12345.67, and the most is 49999.99.
    const double balance = static_cast<double>(rng.Below(ccy == 1 ? 90'000'000 : 5'000'000)) *
                           (ccy == 1 ? 1.0 : scale);
    // At most 99 % of the balance is blocked, so the available amount computed from it never falls
    // below zero.
    const double blocked =
        rng.Chance(10) ? static_cast<double>(rng.Below(100)) / 100 * balance : 0.0;
    // Code 1 goes to 85 % of the persons, code 2 to everyone else. The code also decides the form
    // of the number: 11 digits, or an N with 9 digits.
    const std::int64_t idType = person && rng.Chance(85) ? 1 : 2;
    std::string email;
    if (rng.Chance(40)) {
        std::string local;
        // Spaces become dots, letters go to lower case by setting bit 0x20, and other characters
        // such as hyphens are dropped: "Haddad Contracting Co." gives "haddad.contracting.co", and
        // serial 1345 adds "345".
        for (char ch : h.latin)
            if (ch == ' ')
                local += '.';
            else if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))
                local += static_cast<char>(ch | 0x20);
        email = local + std::to_string(h.serial % 1000) + "@example.com";
    }
    std::vector<Value> row;
    // 45 values: the id, then 44 in the exact order of the header of accounts.csv. ExportFile
    // checks only the width, so two swapped values would land in each other's columns unnoticed
    // there.
    row.reserve(45);
    row.push_back(Int(id));
    row.push_back(Text(number));
    row.push_back(Int(ccy));
    row.push_back(Text(h.name));
    row.push_back(Int(h.type));
    row.push_back(Int(h.custType));
    row.push_back(Int(h.custClass));
    row.push_back(Int(h.branch));
    row.push_back(Text(DateText(h.opened)));
    row.push_back(status == 3 ? Text(DateText(lastTx)) : Null());
    row.push_back(Int(status));
    row.push_back(Text(h.latin));
    row.push_back(person ? Text(std::string(rng.Pick(kFemaleNames).arabic)) : Null());
    row.push_back(person ? Text(DateText(rng.Between(Days(1940, 1, 1), Days(2005, 12, 31))))
                         : Null());
    row.push_back(person ? Text(rng.Pick(kCities)) : Null());
    row.push_back(person ? Text(rng.Pick(kNationalities)) : Null());
    row.push_back(Int(idType));
    row.push_back(Text(idType == 1 ? Digits(rng, 11) : "N" + Digits(rng, 9)));
    row.push_back(Text(DateText(rng.Between(Days(2005, 1, 1), Days(2025, 1, 1)))));
    row.push_back(Text(city));
    row.push_back(person ? Text(h.female ? "أنثى" : "ذكر") : Null());
    row.push_back(person ? Text(rng.Pick(kProfessions)) : Null());
    row.push_back(person ? Text(rng.Pick(kEmployers)) : Null());
    // Street and building are drawn once up front, because they appear in the full address and
    // again in columns of their own.
    const std::string street = rng.Pick(kStreets);
    const std::int64_t building = rng.Between(1, 120);
    row.push_back(Text(std::string(city) + "، " + street + "، بناء " + std::to_string(building)));
    row.push_back(Text(city));
    row.push_back(Text(rng.Pick(kDistricts)));
    row.push_back(Text(street));
    row.push_back(Text(std::to_string(building)));
    row.push_back(rng.Chance(30) ? Text(Digits(rng, 4)) : Null());
    // The branch gives the area code: branch 7 leads to "017" and six digits.
    row.push_back(Text("0" + std::to_string(h.branch + 10) + Digits(rng, 6)));
    row.push_back(person ? Text("09" + Digits(rng, 8)) : Null());
    row.push_back(email.empty() ? Null() : Text(email));
    row.push_back(Real(balance));
    row.push_back(Real(balance - blocked));
    row.push_back(Real(blocked));
    row.push_back(Text(DateText(lastTx)));
    // Only type 12 can have an overdraft limit, and does so in 30 % of cases: 1,000,000 in
    // currency 1 and 10,000 in the others.
    row.push_back(Real(h.type == 12 && rng.Chance(30) ? 1'000'000.0 * scale : 0.0));
    // Types 11 and 13 earn between 1.0 and 4.5 in steps of a half, the others nothing.
    row.push_back(
        Real(h.type == 11 || h.type == 13 ? static_cast<double>(rng.Between(2, 9)) / 2 : 0.0));
    row.push_back(Text(rng.Pick(kOfficers)));
    row.push_back(Int(rng.Between(1, 3)));
    row.push_back(Int(rng.Between(1, 3)));
    row.push_back(Text(rng.Chance(95) ? "ar" : "en"));
    row.push_back(rng.Chance(5) ? Text(rng.Pick(kNotes)) : Null());
    row.push_back(Text(StampText(rng, lastTx)));
    // Must stay the last value of the row: LoadDemoBank resets it for the showcase account through
    // row.back().
    row.push_back(Int(rng.Chance(4) ? 1 : 0));
    return row;
}

}  // namespace

DemoSummary LoadDemoBank(sql::Connection& c, const DemoOptions& options,
                         const std::string& operatorPasswordHash) {
    if (options.accounts < 1)
        throw std::invalid_argument("the demo bank needs at least one account");

    Rng rng(0x7A3C1D2025ull);
    std::vector<Picture> pool;
    // Drawn before the transaction opens, so the slow drawing and encoding does not hold it open.
    for (int i = 0; i < kPicturePool; ++i) pool.push_back(DrawSignature(rng));

    sql::Transaction tx(c);
    RequireEmpty(c);
    LoadBankSettings(c);

    // Declared before the export files, so it is destroyed after them: their streams are closed by
    // the time the folder is removed, also when something throws.
    const ExportFolder folder;
    ImportOptions import;
    WriteReferenceLists(folder, import.files);

    // The operator goes in after the branches; the stamp is drawn here, in its place in the
    // seed's sequence.
    const std::string operatorCreatedAt = StampText(rng, Days(2018, 6, 3));

    // Has no column for the id, which the database assigns. The order has to match MasterRow from
    // its second value on.
    ExportFile masters(folder / "accounts.csv",
                       {"Ma_AcNum",       "Ma_Ccy",         "Ma_Name",         "Ma_AcType",
                        "Ma_CustType",    "Ma_CustClass",   "Ma_Branch",       "Ma_OpenDate",
                        "Ma_CloseDate",   "Ma_Status",      "Ma_NameLatin",    "Ma_MotherName",
                        "Ma_BirthDate",   "Ma_BirthPlace",  "Ma_Nationality",  "Ma_IdType",
                        "Ma_IdNumber",    "Ma_IdIssueDate", "Ma_IdIssuePlace", "Ma_Gender",
                        "Ma_Profession",  "Ma_Employer",    "Ma_Address",      "Ma_City",
                        "Ma_District",    "Ma_Street",      "Ma_Building",     "Ma_PoBox",
                        "Ma_Phone",       "Ma_Mobile",      "Ma_Email",        "Ma_Balance",
                        "Ma_AvailBalance", "Ma_BlockedAmount", "Ma_LastTxDate", "Ma_OverdraftLimit",
                        "Ma_InterestRate", "Ma_Officer",    "Ma_RiskLevel",    "Ma_Statement",
                        "Ma_Language",    "Ma_Notes",       "Ma_ModifiedAt",   "Ma_HideName"});
    ExportFile agents(folder / "agents.csv",
                      {"Ag_AcNum", "Ag_Ccy", "Ag_Key", "Ag_Relation", "Ag_IdNumber", "Ag_Name",
                       "Ag_Phone", "Ag_ValidUntil", "Ag_Enabled"});
    ExportFile oldNumbers(folder / "old-numbers.csv", {"OldNum", "NewNum", "On_Branch", "On_MovedAt"});

    // Signatures wait for the import: they go to the ids it gives.
    struct Pending {
        // Number and currency together name the account, since one number can exist in two
        // currencies.
        std::string number;
        std::int64_t ccy;
        std::int64_t agentKey;  // 0: the holder
        std::int64_t version;
        // An index into pool, so that a waiting signature does not carry a copy of the picture.
        std::size_t picture;
        std::string storedAt;
    };
    std::vector<Pending> pending;

    DemoSummary summary;
    // Starts at 1 because key 0 stands for the holder in Pending.
    std::int64_t nextAgent = 1;
    // Grows by 1 to 20 for each entry, so old numbers never repeat; the first lies between 10001
    // and 10020.
    std::int64_t nextOld = 10000;
    std::int64_t signedAccounts = 0;

    const auto sign = [&](const std::string& number, std::int64_t ccy, std::int64_t agentKey,
                          int versions) {
        // The first version dates from 2019 to 2022 and each further one from 30 to 900 days
        // later. With the two versions used at most, the latest possible day is 2025-06-18.
        std::int64_t day = rng.Between(Days(2019, 1, 1), Days(2022, 12, 31));
        for (int v = 1; v <= versions; ++v) {
            // Drawn anew for each version, so two versions of one signature may show the same
            // picture.
            const auto picture = static_cast<std::size_t>(rng.Below(kPicturePool));
            pending.push_back({number, ccy, agentKey, v, picture, StampText(rng, day)});
            ++summary.signatures;
            day += rng.Between(30, 900);
        }
    };

    // serial counts holders and id counts account rows. They drift apart as soon as a holder has
    // two currencies.
    std::int64_t serial = 0;
    std::int64_t id = 0;
    while (id < options.accounts) {
        ++serial;
        // Reached only if the load is large enough: 300 accounts end before serial 345, while 689
        // suffice even if each earlier holder had two.
        const bool showcase = serial == kShowcaseSerial;
        Holder h = MakeHolder(rng, serial);
        // Branch and type are replaced after all of the holder's draws and before the number is
        // built, so the number carries the new values.
        if (showcase) {
            h.branch = kOperatorBranch;
            h.type = kShowcaseType;
        }
        const std::string number = AccountNumber(h.branch, h.type, serial);
        // About 85 % start in currency 1, 9.75 % in currency 2 and 5.25 % in currency 3. The
        // showcase account is fixed to currency 1.
        const std::int64_t firstCcy = showcase ? 1 : rng.Chance(85) ? 1 : rng.Chance(65) ? 2 : 3;
        std::vector<std::int64_t> currencies{firstCcy};
        // The second currency always differs from the first: 1 gets 2 beside it, and 2 or 3 get 1.
        if (!showcase && rng.Chance(8)) currencies.push_back(firstCcy == 1 ? 2 : 1);

        // The first ordinary holder at the operator's branch supplies the operator's own account;
        // later ones find the field already filled.
        if (!showcase && summary.operatorAccount.empty() && h.branch == kOperatorBranch)
            summary.operatorAccount = number;
        // Done once per holder and not per currency, because an old number maps to the account
        // number that both currencies share.
        if (rng.Chance(20)) {
            nextOld += rng.Between(1, 20);
            const Value row[] = {Int(nextOld), Text(number),
                                 Int(rng.Chance(80) ? h.branch : rng.Between(1, 12)),
                                 Text(DateText(rng.Between(Days(2008, 1, 1), Days(2015, 12, 31))))};
            oldNumbers.Add(row);
            ++summary.oldNumbers;
        }

        for (std::int64_t ccy : currencies) {
            // Keeps the total exact when a holder with two currencies comes up with only one row
            // left to fill.
            if (id >= options.accounts) break;
            const std::int64_t maId = ++id;
            std::vector<Value> row = MasterRow(rng, maId, h, ccy, number);
            if (showcase) row.back() = Int(0);
            masters.Add(std::span<const Value>(row).subspan(1));  // the id is the bank's own
            ++summary.accounts;

            const std::int64_t agentCount = showcase ? 2 : rng.Chance(33) ? rng.Between(1, 3) : 0;
            // Once the cap is reached the chance is no longer drawn. The showcase account signs
            // regardless of the cap.
            const bool signHolder =
                showcase || (signedAccounts < kMaxSignedAccounts && rng.Chance(12));
            if (signHolder) {
                ++signedAccounts;
                sign(number, ccy, 0, showcase || rng.Chance(25) ? 2 : 1);
            }
            for (std::int64_t a = 0; a < agentCount; ++a) {
                // Unique across the whole bank, not just within one account. It is exported as
                // text and looked up as text again below.
                const std::int64_t key = nextAgent++;
                const bool female = rng.Chance(40);
                const Named& first = female ? rng.Pick(kFemaleNames) : rng.Pick(kMaleNames);
                const std::string name = std::string(first.arabic) + " " +
                                         rng.Pick(kMaleNames).arabic + " " +
                                         rng.Pick(kFamilies).arabic;
                const std::string relation = rng.Pick(kRelations);
                const std::string idNumber = Digits(rng, 11);
                const std::string phone = "09" + Digits(rng, 8);
                const Value validUntil =
                    rng.Chance(60)
                        ? Text(DateText(rng.Between(Days(2026, 1, 1), Days(2030, 12, 31))))
                        : Null();
                const Value agent[] = {Text(number), Int(ccy),   Text(std::to_string(key)),
                                       Text(relation), Text(idNumber), Text(name),
                                       Text(phone),    validUntil, Int(rng.Chance(95) ? 1 : 0)};
                agents.Add(agent);
                ++summary.agents;
                // Agents sign only on accounts whose holder signed. On the showcase account just
                // the first of the two agents signs, with one version; elsewhere each has an even
                // chance, and a fifth of those who sign get two versions.
                if (signHolder && (showcase ? a == 0 : rng.Chance(50)))
                    sign(number, ccy, key, !showcase && rng.Chance(20) ? 2 : 1);
            }
        }
    }
    // The last rows are still in memory until these calls, so the import must not start earlier.
    masters.Close();
    agents.Close();
    oldNumbers.Close();
    import.files.push_back({ImportKind::Accounts, folder / "accounts.csv"});
    import.files.push_back({ImportKind::Agents, folder / "agents.csv"});
    import.files.push_back({ImportKind::OldNumbers, folder / "old-numbers.csv"});

    const ImportResult imported = Import(c, import);
    // Any refused row ends the load before the commit. Only the first problem is reported, with
    // its file, line and column.
    if (imported.problemCount > 0) {
        const ImportProblem& p = imported.problems.front();
        throw std::runtime_error("the demo's own export was refused: " + p.file + ":" +
                                 std::to_string(p.line) + ": " + p.column + ": " + p.reason);
    }

    // The account number stays empty at first and is filled in at the end. The row has to exist
    // now because each signature names the user who stored it.
    c.Execute(
        "INSERT INTO ORV_User (Us_Login, Us_Name, Us_AcNum, Us_Branch, Us_PassHash, Us_Enabled, "
        "Us_CreatedAt) VALUES ($1, $2, '', $3, $4, 1, $5)",
        std::vector<Value>{Text("demo"), Text("مستخدم تجريبي"), Int(kOperatorBranch),
                           Text(operatorPasswordHash), Text(operatorCreatedAt)});
    // The id is read back by login; at(0) throws if the row is not there.
    const std::int64_t userId = sql::AsInt(
        c.Query("SELECT Us_Id FROM ORV_User WHERE Us_Login = $1", std::vector<Value>{Text("demo")})
            .rows.at(0)
            .at(0));

    BulkInsert signatures(c, "ORV_Signature",
                          {"Sg_MaId", "Sg_AgId", "Sg_Kind", "Sg_Version", "Sg_Data", "Sg_Size",
                           "Sg_Sha256", "Sg_UserId", "Sg_AppId", "Sg_StoredAt"});
    for (const Pending& p : pending) {
        // Both number and currency are needed to hit exactly one of a holder's accounts. The
        // lookup replaces the id counted in the loop above, which the import never saw.
        const std::int64_t maId =
            sql::AsInt(c.Query("SELECT Ma_Id FROM ORV_Master WHERE Ma_AcNum = $1 AND Ma_Ccy = $2",
                               std::vector<Value>{Text(p.number), Int(p.ccy)})
                           .rows.at(0)
                           .at(0));
        // A holder's own signature stores 0 and needs no query. An agent is looked up under the
        // account found just before.
        const std::int64_t agId =
            p.agentKey == 0
                ? 0
                : sql::AsInt(c.Query("SELECT Ag_Id FROM ORV_Agent WHERE Ag_MaId = $1 AND Ag_Key = $2",
                                     std::vector<Value>{Int(maId), Text(std::to_string(p.agentKey))})
                                 .rows.at(0)
                                 .at(0));
        const Picture& pic = pool[p.picture];
        // The values follow the order of the columns given to signatures; the size is that of the
        // JPEG in bytes.
        signatures.Add({Int(maId), Int(agId), Int(kSignatureKind), Int(p.version),
                        sql::Blob{pic.jpeg}, Int(static_cast<std::int64_t>(pic.jpeg.size())),
                        Text(pic.sha256), Int(userId), Int(kProgramAppId), Text(p.storedAt)});
    }
    // Sends the last, partly filled batch, which would otherwise be missing from the commit.
    signatures.Flush();

    // A small bank may have no ordinary holder at the operator's branch. The account with the
    // lowest id then stands in; at least one exists because options.accounts is 1 or more.
    if (summary.operatorAccount.empty())
        summary.operatorAccount = sql::AsText(
            c.Query("SELECT Ma_AcNum FROM ORV_Master ORDER BY Ma_Id LIMIT 1").rows.at(0).at(0));
    c.Execute("UPDATE ORV_User SET Us_AcNum = $1 WHERE Us_Id = $2",
              std::vector<Value>{Text(summary.operatorAccount), Int(userId)});
    // The last step, so an exception anywhere above skips it.
    tx.Commit();
    return summary;
}

}  // namespace tawqi::admin
