// The MAC registry's pure parts: the station conf, the placeholder table and
// the board key, the MAC as a 48-bit integer, and the reservation decision.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "registry/conf.h"
#include "registry/db_impl.h"
#include "registry/decide.h"
#include "registry/identity.h"
#include "registry/mac48.h"
#include "test.h"
#include "unit_support.h"

namespace {

// Test names from the rows' names.
template <class Case>
std::string NameOf(const ::testing::TestParamInfo<Case> &info)
{
    return TestName(info.param.name);
}

// A conf line that is accepted sets at most one of the conf's fields.
enum class Field { kTarget, kStation, kDmiDir };

struct Setting {
    Field field;
    std::string value;
};

struct ConfLineCase {
    const char *name;
    std::string line;
    int kind;                    // the conf's Kind afterwards
    std::optional<Setting> set;  // none: the line changes nothing
};

void PrintTo(const ConfLineCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<ConfLineCase> kConfLines = {
    {"blank", "", REGISTRY_OFF, std::nullopt},
    {"comment", "   # registry = sqlite", REGISTRY_OFF, std::nullopt},
    {"sqlite in the default file", "registry = sqlite", REGISTRY_SQLITE, Setting{Field::kTarget, "TALVEK.db"}},
    {"sqlite file, blanks and CR around", " \tregistry=sqlite:db/x.db \t\r", REGISTRY_SQLITE, Setting{Field::kTarget, "db/x.db"}},
    {"postgresql URI", "registry = postgresql://line/talvek", REGISTRY_POSTGRES, Setting{Field::kTarget, "postgresql://line/talvek"}},
    {"postgresql key value string", "registry = host=/run/pg dbname=talvek", REGISTRY_POSTGRES, Setting{Field::kTarget, "host=/run/pg dbname=talvek"}},
    {"sqlite URI of a file", "registry = sqlite:file:/srv/line.db?mode=rwc", REGISTRY_SQLITE, Setting{Field::kTarget, "file:/srv/line.db?mode=rwc"}},
    {"station with blanks", "station = line 3 st7", REGISTRY_OFF, Setting{Field::kStation, "line 3 st7"}},
    {"station in UTF-8", "station = st\xC3\xA9 7", REGISTRY_OFF, Setting{Field::kStation, "st\xC3\xA9 7"}},
    {"dmi_dir", "dmi_dir = /tmp/dmi", REGISTRY_OFF, Setting{Field::kDmiDir, "/tmp/dmi"}},
};
// clang-format on

class ConfLineAccepted : public ::testing::TestWithParam<ConfLineCase> {};

TEST_P(ConfLineAccepted, SetsOneField)
{
    const ConfLineCase &c = GetParam();
    REGISTRY_CONF conf;
    DefaultRegistryConf(&conf);
    REGISTRY_CONF before = conf;
    char err[kConfErrorSize] = "";
    ASSERT_EQ(ParseConfLine(c.line.c_str(), &conf, err, sizeof(err)), 0) << err;
    EXPECT_EQ(conf.Kind, c.kind);
    // What the line sets, and every other field as it was.
    std::string target = before.Target, station = before.Station, dmi_dir = before.DmiDir;
    if (c.set && c.set->field == Field::kTarget)
        target = c.set->value;
    if (c.set && c.set->field == Field::kStation)
        station = c.set->value;
    if (c.set && c.set->field == Field::kDmiDir)
        dmi_dir = c.set->value;
    EXPECT_EQ(conf.Target, target);
    EXPECT_EQ(conf.Station, station);
    EXPECT_EQ(conf.DmiDir, dmi_dir);
}

INSTANTIATE_TEST_SUITE_P(RegistryConf, ConfLineAccepted, ::testing::ValuesIn(kConfLines),
                         NameOf<ConfLineCase>);

struct ConfLineFault {
    const char *name;
    std::string line;
    std::string error;  // what the error says, in part
};

void PrintTo(const ConfLineFault &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<ConfLineFault> kConfFaults = {
    {"sqlite without a file", "registry = sqlite:", "sqlite: needs a file name"},
    {"sqlite in memory", "registry = sqlite::memory:", "sqlite::memory: is a SQLite database in memory"},
    {"shared cache in memory", "registry = sqlite:file::memory:?cache=shared", "in memory"},
    {"memory mode in capitals", "registry = sqlite:FILE:line.db?Mode=Memory", "in memory"},
    {"URI without a file", "registry = sqlite:file:?vfs=unix", "in memory"},
    {"another database", "registry = mysql", "registry must be sqlite"},
    {"misspelt scheme", "registry = postgresq://op:s3cret@line/db", "not \"postgresq\""},
    {"registry without a value", "registry =", "registry needs a value"},
    {"no equals sign", "registry", "expected \"key = value\""},
    {"no key", " = sqlite", "a key is missing"},
    {"key in capitals", "Registry = sqlite", "unknown key \"Registry\""},
    {"station of blanks", "station =  ", "station needs a value"},
    {"station too long", "station = " + std::string(kConfStationSize, 's'), "the value of station is too long"},
    {"station not UTF-8", "station = st\xE9", "the value of station is not UTF-8 text"},
    {"station with an escape", "station = st\x1B[2J", "the value of station holds a control character"},
    {"dmi_dir with a tab", "dmi_dir = /a\tb", "the value of dmi_dir holds a control character"},
    {"registry with a C1 control", "registry = sqlite:x\xC2\x85.db", "the value of registry holds a control character"},
    {"key not UTF-8", "stat\xFFion = x", "the key is not UTF-8 text"},
};
// clang-format on

class ConfLineRefused : public ::testing::TestWithParam<ConfLineFault> {};

TEST_P(ConfLineRefused, NamesTheFault)
{
    REGISTRY_CONF conf;
    DefaultRegistryConf(&conf);
    char err[kConfErrorSize] = "";
    EXPECT_EQ(ParseConfLine(GetParam().line.c_str(), &conf, err, sizeof(err)), 1);
    EXPECT_NE(std::string(err).find(GetParam().error), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(RegistryConf, ConfLineRefused, ::testing::ValuesIn(kConfFaults),
                         NameOf<ConfLineFault>);

// TALVEK.conf as a whole: it loads, or its error names the line.
struct ConfFileCase {
    const char *name;
    std::optional<std::string> content;  // none: no file at all
    int kind;
};

void PrintTo(const ConfFileCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<ConfFileCase> kConfFiles = {
    {"no file", std::nullopt, REGISTRY_OFF},
    {"station only", "# station only\nstation = st1\n", REGISTRY_OFF},
    {"CR LF, no last line end", "registry = sqlite\r\nstation = st1", REGISTRY_SQLITE},
};
// clang-format on

class ConfFileLoads : public TempDirTest, public ::testing::WithParamInterface<ConfFileCase> {};

TEST_P(ConfFileLoads, Kind)
{
    if (GetParam().content)
        WriteFile(TALVEK_CONF_NAME, *GetParam().content);
    REGISTRY_CONF conf;
    DefaultRegistryConf(&conf);
    char err[kConfErrorSize] = "";
    EXPECT_EQ(LoadRegistryConf(&conf, err, sizeof(err)), 0) << err;
    EXPECT_EQ(conf.Kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(RegistryFiles, ConfFileLoads, ::testing::ValuesIn(kConfFiles),
                         NameOf<ConfFileCase>);

struct ConfFileFault {
    const char *name;
    std::string content;
    std::string error;  // how the error begins
};

void PrintTo(const ConfFileFault &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<ConfFileFault> kConfFileFaults = {
    {"a key twice", "# x\nregistry = sqlite\nregistry = sqlite\n", "TALVEK.conf line 3: registry is given twice"},
    {"a NUL byte", std::string("registry = sqlite\nstation = a\0b\n", 31), "TALVEK.conf line 2: line too long"},
    {"a line too long", "station = " + std::string(kConfLineSize, 'x') + "\n", "TALVEK.conf line 1: line too long"},
};
// clang-format on

class ConfFileErrorsNameTheLine : public TempDirTest,
                                  public ::testing::WithParamInterface<ConfFileFault> {};

TEST_P(ConfFileErrorsNameTheLine, Error)
{
    WriteFile(TALVEK_CONF_NAME, GetParam().content);
    REGISTRY_CONF conf;
    DefaultRegistryConf(&conf);
    char err[kConfErrorSize] = "";
    EXPECT_EQ(LoadRegistryConf(&conf, err, sizeof(err)), 1);
    EXPECT_EQ(std::string(err).find(GetParam().error), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(RegistryFiles, ConfFileErrorsNameTheLine,
                         ::testing::ValuesIn(kConfFileFaults), NameOf<ConfFileFault>);

struct DmiCase {
    const char *name;
    std::string content, value;
};

void PrintTo(const DmiCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kLongA(kIdValueSize - 2, 'a');

// clang-format off
const std::vector<DmiCase> kDmiValues = {
    {"control character and line end", "SN\x01" "42 \n", "SN?42"},
    {"lone 0xFF escaped", "S\xC3\xA9rie\xFF\n", "S\xC3\xA9rie\\xFF"},  // a database in UTF-8 refuses a lone 0xFF
    {"cut between characters", kLongA + "\xC3\xA9", kLongA},           // never inside one
};
// clang-format on

class DmiValuesAreTrimmedAndMadePrintable : public TempDirTest,
                                            public ::testing::WithParamInterface<DmiCase> {};

TEST_P(DmiValuesAreTrimmedAndMadePrintable, Value)
{
    WriteFile("board_serial", GetParam().content);
    char value[kIdValueSize];
    ASSERT_EQ(ReadDmiValue(".", "board_serial", value, sizeof(value)), 0);
    EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(RegistryFiles, DmiValuesAreTrimmedAndMadePrintable,
                         ::testing::ValuesIn(kDmiValues), NameOf<DmiCase>);

class RegistryFiles : public TempDirTest {};

TEST_F(RegistryFiles, MissingDmiFileIsAnError)
{
    char value[kIdValueSize];
    EXPECT_EQ(ReadDmiValue(".", "product_uuid", value, sizeof(value)), 1);
}

struct PlaceholderCase {
    const char *name, *value;
    bool placeholder;
};

void PrintTo(const PlaceholderCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<PlaceholderCase> kPlaceholders = {
    {"empty", "", true},
    {"blanks", "  \t ", true},
    {"filled by O.E.M.", "to be filled by o.e.m.", true},
    {"default string", " Default String ", true},
    {"system serial", "SYSTEM SERIAL NUMBER", true},
    {"chassis serial", "Chassis Serial Number", true},
    {"base board serial", "base board serial number", true},
    {"not specified", "not specified", true},
    {"not applicable", "Not Applicable", true},
    {"n/a", "n/a", true},
    {"none", "NONE", true},
    {"ten digits in order", "0123456789", true},
    {"nine digits in order", "123456789", true},
    {"invalid", "INVALID", true},
    {"unknown", "unknown", true},
    {"empty as text", "Empty", true},
    {"serial all zeros", "0000000000", true},
    {"serial all F", " FFFFFFFF ", true},
    {"serial of one character", "X", true},
    {"GUID all zeros", "00000000000000000000000000000000", true},
    {"UUID all F, dashed, mixed case", "ffffffff-ffff-FFFF-ffff-ffffffffffff", true},
    {"GUID all one digit", "77777777777777777777777777777777", true},
    {"filler GUID as received", "03000200040005000006000700080009", true},
    {"filler GUID in SMBIOS order", "00020003000400050006000700080009", true},
    {"filler UUID dashed", "03000200-0400-0500-0006-000700080009", true},
    {"eleven digits in order", "01234567890", false},
    {"filler text with more", "None2", false},
    {"zeros but one", "00000000-0000-0000-0000-000000000001", false},
    {"filler GUID one byte off", "03000200040005000006000700080008", false},
    {"real UUID", "4c4c4544-0042-3510-8052-b4c04f4e4b32", false},
    {"real serial of zeros and a letter", "SN00000", false},
};
// clang-format on

class PlaceholderTable : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(PlaceholderTable, Value)
{
    EXPECT_EQ(IsPlaceholderId(GetParam().value), GetParam().placeholder ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(RegistryIdentity, PlaceholderTable, ::testing::ValuesIn(kPlaceholders),
                         NameOf<PlaceholderCase>);

// What a board shows, field by field (none: absent), and the key it gets.
struct KeyCase {
    const char *name;
    std::optional<std::string> guid, uuid, board_serial, product_serial;
    bool guid_placeholder;
    std::optional<std::string> key;  // none: the board has no key
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kRealGuid = "0123456789abcdef0123456789abcdef";

// clang-format off
const std::vector<KeyCase> kKeys = {
    {"a real GUID", kRealGuid, "uuid-1", "SN1", "PS1", false, kRealGuid},
    {"GUID all F: the UUID", "ffffffffffffffffffffffffffffffff", "uuid-1", "SN1", "PS1", true, "uuid-1"},
    {"no GUID, placeholder UUID: the board serial", std::nullopt, "None", "SN1", "PS1", true, "SN1"},
    {"the product serial names no board", std::nullopt, std::nullopt, "Default string", "PS1", true, std::nullopt},
};
// clang-format on

class KeyIsFirstRealGuidUuidOrBoardSerial : public ::testing::TestWithParam<KeyCase> {};

void Show(BOARD_IDENTITY *id, int field, const std::optional<std::string> &value)
{
    id->Present[field] = value.has_value();
    snprintf(id->Value[field], kIdValueSize, "%s", value.value_or("stale").c_str());
}

TEST_P(KeyIsFirstRealGuidUuidOrBoardSerial, Key)
{
    const KeyCase &c = GetParam();
    BOARD_IDENTITY id;
    memset(&id, 0, sizeof(id));
    Show(&id, ID_SYSTEM_GUID, c.guid);
    Show(&id, ID_PRODUCT_UUID, c.uuid);
    Show(&id, ID_BOARD_SERIAL, c.board_serial);
    Show(&id, ID_PRODUCT_SERIAL, c.product_serial);
    ChooseBoardKey(&id);
    EXPECT_EQ(id.Key, c.key.value_or(""));
    EXPECT_EQ(id.Placeholder[ID_SYSTEM_GUID], c.guid_placeholder ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(RegistryIdentity, KeyIsFirstRealGuidUuidOrBoardSerial,
                         ::testing::ValuesIn(kKeys), NameOf<KeyCase>);

TEST(RegistryMac, FortyEightBitInteger)
{
    const uint8_t mac[6] = {0x02, 0xAB, 0x3C, 0x56, 0x01, 0xA1};
    EXPECT_EQ(MacToInteger(mac), 0x02AB3C5601A1ull);
    char number[kMac48TextSize], hex[kMacHexSize], dashed[kMacDashedSize];
    const uint8_t top[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    MacIntegerText(top, number);
    EXPECT_STREQ(number, "281474976710655");
    MacHexText(mac, hex);
    EXPECT_STREQ(hex, "02AB3C5601A1");
    MacDashedText(mac, dashed);
    EXPECT_STREQ(dashed, "02-AB-3C-56-01-A1");
}

// The forms of 02AB3C5601A1 an argument may take, and near misses.
struct MacArgumentCase {
    const char *name, *text;
    bool ok;
};

void PrintTo(const MacArgumentCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<MacArgumentCase> kMacArguments = {
    {"hex in mixed case", "02ab3c5601A1", true},
    {"dashed", "02-ab-3c-56-01-a1", true},
    {"colons", "02:AB:3C:56:01:A1", true},
    {"dashes and colons mixed", "02-AB:3C-56-01-A1", false},
    {"one dash only", "02-AB3C5601A1", false},
    {"a digit short", "02AB3C5601A", false},
    {"a digit over", "02AB3C5601A10", false},
    {"not a hex digit", "02AB3C5601AG", false},
};
// clang-format on

class MacArgumentForms : public ::testing::TestWithParam<MacArgumentCase> {};

TEST_P(MacArgumentForms, Parse)
{
    uint8_t m[6] = {0};
    int rc = ParseMacArgument(GetParam().text, m);
    EXPECT_EQ(rc == 0, GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(MacToInteger(m), 0x02AB3C5601A1ull);
    }
}

INSTANTIATE_TEST_SUITE_P(RegistryMac, MacArgumentForms, ::testing::ValuesIn(kMacArguments),
                         NameOf<MacArgumentCase>);

// Who holds the MAC, what this board is, and what the reservation does.
struct DecideCase {
    const char *name;
    bool exists, released;
    std::optional<std::string> holder_key;  // none: held for a board without a key
    std::optional<std::string> board_key;   // none: this board has none
    bool board_holds;
    REG_DECISION decision;
};

void PrintTo(const DecideCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<DecideCase> kDecisions = {
    {"never held", false, false, std::nullopt, std::nullopt, false, REG_RESERVE},
    {"released by another board", true, true, "K2", "K1", false, REG_RESERVE},
    {"held for this board", true, false, "K1", "K1", false, REG_KEEP},
    {"keyless holder, board holds it", true, false, std::nullopt, "K1", true, REG_KEEP_RECORD_KEY},
    {"keyless holder and board, board holds it", true, false, std::nullopt, std::nullopt, true, REG_KEEP_RECORD_KEY},
    {"keyless holder, board lacks it", true, false, std::nullopt, "K1", false, REG_REFUSE},
    {"another board, board holds it", true, false, "K2", "K1", true, REG_REFUSE},
    {"keyed holder, keyless board", true, false, "K1", std::nullopt, true, REG_REFUSE},
    {"filler key names no board", true, false, "0000000000", "0000000000", false, REG_REFUSE},
    {"filler holder key, board holds it", true, false, "FFFFFFFF", "K1", true, REG_KEEP_RECORD_KEY},
};
// clang-format on

class OneMacOneBoard : public ::testing::TestWithParam<DecideCase> {};

TEST_P(OneMacOneBoard, Decision)
{
    const DecideCase &c = GetParam();
    // The decision's own conventions: a null holder key, an empty board key.
    REG_HOLDER holder = {c.exists ? 1 : 0, c.released ? 1 : 0,
                         c.holder_key ? c.holder_key->c_str() : nullptr};
    const std::string board_key = c.board_key.value_or("");
    EXPECT_EQ(RegistryDecide(&holder, board_key.c_str(), c.board_holds ? 1 : 0), c.decision);
}

INSTANTIATE_TEST_SUITE_P(RegistryDecide, OneMacOneBoard, ::testing::ValuesIn(kDecisions),
                         NameOf<DecideCase>);

TEST(RegistryDb, ReasonsBecomeOneLine)
{
    char err[64];
    CleanReason("connection failed:\n\tIs the server running?\n", err, sizeof(err));
    EXPECT_STREQ(err, "connection failed: Is the server running?");
    CleanReason("disk full.\n", err, sizeof(err));
    EXPECT_STREQ(err, "disk full");
}

// A failed connection names its server from libpq's parse; a string that
// does not parse cleanly is named by nothing of it.
struct ServerNameCase {
    const char *name, *conninfo;
    std::string shown;
};

void PrintTo(const ServerNameCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kMalformed = "the PostgreSQL connection string is malformed";

// clang-format off
const std::vector<ServerNameCase> kServerNames = {
    {"unquoted blank in the password", "host=db1 password=Xy7 Secret", kMalformed},
    {"at sign in a URI password", "postgresql://op:Xy7@Secret@db1/talvek", kMalformed},
    {"slash in a URI password", "postgresql://op:Xy/7@db1/talvek", kMalformed},
    {"slash after digits in a URI password", "postgresql://op:12/x@db1/talvek", kMalformed},
    {"unclosed bracket", "postgresql://op:s3cret@[h/db", kMalformed},
    {"one-letter password", "host=/run/pg port=5433 dbname=talvek password=e", "postgresql /run/pg:5433/talvek"},
    {"percent-encoded at sign", "postgresql://op:%40x@db1/talvek", "postgresql db1/talvek"},
    {"defaults", "dbname=talvek", "postgresql localhost/talvek"},
};
// clang-format on

class ServerNamedWithoutThePassword : public ::testing::TestWithParam<ServerNameCase> {};

TEST_P(ServerNamedWithoutThePassword, Shown)
{
    char out[kDbErrorSize] = "", err[kDbErrorSize] = "";
    int rc = PgNameServer(GetParam().conninfo, out, sizeof(out), err, sizeof(err));
    // The server's name, or the reason there is none.
    const std::string shown = rc == 0 ? out : err;
    EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(RegistryDb, ServerNamedWithoutThePassword,
                         ::testing::ValuesIn(kServerNames), NameOf<ServerNameCase>);

}  // namespace
