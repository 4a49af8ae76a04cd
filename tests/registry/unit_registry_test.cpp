// The MAC registry's pure parts: the station conf, the placeholder table and
// the board key, the MAC as a 48-bit integer, and the reservation decision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "registry/conf.h"
#include "registry/db_impl.h"
#include "registry/decide.h"
#include "registry/identity.h"
#include "registry/mac48.h"
#include "unit_support.h"

namespace {

constexpr int kError = 99;

TEST(RegistryConf, LinesSetOneKeyOrNameTheFault)
{
    const std::string long_station(kConfStationSize, 's');
    // clang-format off
    // kind -1: the line changes nothing; kError: refused. target: Target, Station or DmiDir, by
    // key; or the error.
    struct { const char *line; int kind; const char *target; } rows[] = {
        {"", -1, ""},
        {"   # registry = sqlite", -1, ""},
        {"registry = sqlite", REGISTRY_SQLITE, "TALVEK.db"},
        {" \tregistry=sqlite:db/x.db \t\r", REGISTRY_SQLITE, "db/x.db"},
        {"registry = postgresql://line/talvek", REGISTRY_POSTGRES, "postgresql://line/talvek"},
        {"registry = host=/run/pg dbname=talvek", REGISTRY_POSTGRES, "host=/run/pg dbname=talvek"},
        {"station = line 3 st7", -1, "line 3 st7"},
        {"dmi_dir = /tmp/dmi", -1, "/tmp/dmi"},
        {"registry = sqlite:", kError, "sqlite: needs a file name"},
        {"registry = sqlite::memory:", kError, "sqlite::memory: is a SQLite database in memory"},
        {"registry = sqlite:file::memory:?cache=shared", kError, "in memory"},
        {"registry = sqlite:FILE:line.db?Mode=Memory", kError, "in memory"},
        {"registry = sqlite:file:?vfs=unix", kError, "in memory"},
        {"registry = sqlite:file:/srv/line.db?mode=rwc", REGISTRY_SQLITE, "file:/srv/line.db?mode=rwc"},
        {"registry = mysql", kError, "registry must be sqlite"},
        {"registry = postgresq://op:s3cret@line/db", kError, "not \"postgresq\""},
        {"registry =", kError, "registry needs a value"},
        {"registry", kError, "expected \"key = value\""},
        {" = sqlite", kError, "a key is missing"},
        {"Registry = sqlite", kError, "unknown key \"Registry\""},
        {"station =  ", kError, "station needs a value"},
        {nullptr, kError, "the value of station is too long"},
        {"station = st\xE9", kError, "the value of station is not UTF-8 text"},
        {"station = st\xC3\xA9 7", -1, "st\xC3\xA9 7"},
        {"station = st\x1B[2J", kError, "the value of station holds a control character"},
        {"dmi_dir = /a\tb", kError, "the value of dmi_dir holds a control character"},
        {"registry = sqlite:x\xC2\x85.db", kError, "the value of registry holds a control character"},
        {"stat\xFFion = x", kError, "the key is not UTF-8 text"},
    };
    // clang-format on
    for (const auto &row : rows) {
        const std::string line = row.line != nullptr ? row.line : "station = " + long_station;
        REGISTRY_CONF conf;
        DefaultRegistryConf(&conf);
        const std::string host = conf.Station;
        char err[kConfErrorSize] = "";
        int rc = ParseConfLine(line.c_str(), &conf, err, sizeof(err));
        SCOPED_TRACE(line + ": " + err);
        ASSERT_EQ(rc, row.kind == kError ? 1 : 0);
        if (row.kind == kError) {
            EXPECT_NE(std::string(err).find(row.target), std::string::npos);
            continue;
        }
        EXPECT_EQ(conf.Kind, row.kind > 0 ? row.kind : REGISTRY_OFF);
        const char *set = row.kind > 0                    ? conf.Target
                          : line.rfind("station", 0) == 0 ? conf.Station
                          : line.rfind("dmi_dir", 0) == 0 ? conf.DmiDir
                                                          : nullptr;
        if (set)
            EXPECT_STREQ(set, row.target);
        else
            EXPECT_EQ(conf.Station, host);
    }
}

class RegistryFiles : public TempDirTest {};

TEST_F(RegistryFiles, ConfFileErrorsNameTheLine)
{
    // clang-format off
    // content "-": no file at all; error "" when the file loads
    struct { std::string content; const char *error; int kind; } rows[] = {
        {"-", "", REGISTRY_OFF},
        {"# station only\nstation = st1\n", "", REGISTRY_OFF},
        {"registry = sqlite\r\nstation = st1", "", REGISTRY_SQLITE},
        {"# x\nregistry = sqlite\nregistry = sqlite\n", "TALVEK.conf line 3: registry is given twice", REGISTRY_OFF},
        {std::string("registry = sqlite\nstation = a\0b\n", 31), "TALVEK.conf line 2: line too long", REGISTRY_OFF},
        {"station = " + std::string(kConfLineSize, 'x') + "\n", "TALVEK.conf line 1: line too long", REGISTRY_OFF},
    };
    // clang-format on
    for (const auto &row : rows) {
        remove(TALVEK_CONF_NAME);
        if (row.content != "-")
            WriteFile(TALVEK_CONF_NAME, row.content);
        REGISTRY_CONF conf;
        DefaultRegistryConf(&conf);
        char err[kConfErrorSize] = "";
        int rc = LoadRegistryConf(&conf, err, sizeof(err));
        EXPECT_EQ(rc, row.error[0] != '\0') << row.content;
        EXPECT_EQ(std::string(err).find(row.error), 0u) << row.content << ": " << err;
        if (rc == 0) {
            EXPECT_EQ(conf.Kind, row.kind) << row.content;
        }
    }
}

TEST_F(RegistryFiles, DmiValuesAreTrimmedAndMadePrintable)
{
    const std::string long_a(kIdValueSize - 2, 'a');
    // clang-format off
    struct { std::string content, value; } rows[] = {
        {"SN\x01" "42 \n", "SN?42"},
        {"S\xC3\xA9rie\xFF\n", "S\xC3\xA9rie\\xFF"},  // a database in UTF-8 refuses a lone 0xFF
        {long_a + "\xC3\xA9", long_a},                      // cut between characters, never inside one
    };
    // clang-format on
    char value[kIdValueSize];
    for (const auto &row : rows) {
        WriteFile("board_serial", row.content);
        ASSERT_EQ(ReadDmiValue(".", "board_serial", value, sizeof(value)), 0);
        EXPECT_EQ(value, row.value);
    }
    EXPECT_EQ(ReadDmiValue(".", "product_uuid", value, sizeof(value)), 1);
}

TEST(RegistryIdentity, PlaceholderTable)
{
    // clang-format off
    struct { const char *name, *value; int placeholder; } rows[] = {
        {"empty", "", 1},
        {"blanks", "  \t ", 1},
        {"filled by O.E.M.", "to be filled by o.e.m.", 1},
        {"default string", " Default String ", 1},
        {"system serial", "SYSTEM SERIAL NUMBER", 1},
        {"chassis serial", "Chassis Serial Number", 1},
        {"base board serial", "base board serial number", 1},
        {"not specified", "not specified", 1},
        {"not applicable", "Not Applicable", 1},
        {"n/a", "n/a", 1},
        {"none", "NONE", 1},
        {"ten digits in order", "0123456789", 1},
        {"nine digits in order", "123456789", 1},
        {"invalid", "INVALID", 1},
        {"unknown", "unknown", 1},
        {"empty as text", "Empty", 1},
        {"serial all zeros", "0000000000", 1},
        {"serial all F", " FFFFFFFF ", 1},
        {"serial of one character", "X", 1},
        {"GUID all zeros", "00000000000000000000000000000000", 1},
        {"UUID all F, dashed, mixed case", "ffffffff-ffff-FFFF-ffff-ffffffffffff", 1},
        {"GUID all one digit", "77777777777777777777777777777777", 1},
        {"filler GUID as received", "03000200040005000006000700080009", 1},
        {"filler GUID in SMBIOS order", "00020003000400050006000700080009", 1},
        {"filler UUID dashed", "03000200-0400-0500-0006-000700080009", 1},
        {"eleven digits in order", "01234567890", 0},
        {"filler text with more", "None2", 0},
        {"zeros but one", "00000000-0000-0000-0000-000000000001", 0},
        {"filler GUID one byte off", "03000200040005000006000700080008", 0},
        {"real UUID", "4c4c4544-0042-3510-8052-b4c04f4e4b32", 0},
        {"real serial of zeros and a letter", "SN00000", 0},
    };
    // clang-format on
    for (const auto &row : rows)
        EXPECT_EQ(IsPlaceholderId(row.value), row.placeholder) << row.name;
}

TEST(RegistryIdentity, KeyIsFirstRealGuidUuidOrBoardSerial)
{
    const char *real_guid = "0123456789abcdef0123456789abcdef";
    // clang-format off
    struct { const char *values[kIdFields]; const char *key; } rows[] = {  // nullptr: absent
        {{real_guid, "uuid-1", "SN1", "PS1"}, real_guid},
        {{"ffffffffffffffffffffffffffffffff", "uuid-1", "SN1", "PS1"}, "uuid-1"},
        {{nullptr, "None", "SN1", "PS1"}, "SN1"},
        {{nullptr, nullptr, "Default string", "PS1"}, ""},  // the product serial names no board
    };
    // clang-format on
    for (const auto &row : rows) {
        BOARD_IDENTITY id;
        memset(&id, 0, sizeof(id));
        for (int f = 0; f < kIdFields; f++) {
            id.Present[f] = row.values[f] != nullptr;
            snprintf(id.Value[f], kIdValueSize, "%s", row.values[f] ? row.values[f] : "stale");
        }
        ChooseBoardKey(&id);
        EXPECT_STREQ(id.Key, row.key);
        EXPECT_EQ(id.Placeholder[ID_SYSTEM_GUID],
                  row.values[0] == nullptr || row.values[0][0] == 'f');
    }
}

TEST(RegistryMac, FortyEightBitIntegerAndArgumentForms)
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

    // clang-format off
    struct { const char *text; int ok; } rows[] = {
        {"02ab3c5601A1", 1},     {"02-ab-3c-56-01-a1", 1}, {"02:AB:3C:56:01:A1", 1},
        {"02-AB:3C-56-01-A1", 0}, {"02-AB3C5601A1", 0},     {"02AB3C5601A", 0},
        {"02AB3C5601A10", 0},     {"02AB3C5601AG", 0},
    };
    // clang-format on
    for (const auto &row : rows) {
        uint8_t m[6] = {0};
        EXPECT_EQ(ParseMacArgument(row.text, m) == 0, row.ok == 1) << row.text;
        if (row.ok) {
            EXPECT_EQ(MacToInteger(m), 0x02AB3C5601A1ull) << row.text;
        }
    }
}

TEST(RegistryDecide, OneMacOneBoard)
{
    // clang-format off
    // holder_key nullptr: held for a board without a key; board_key "": this board has none
    struct { int exists, released; const char *holder_key, *board_key; int board_holds, decision; } rows[] = {
        {0, 0, nullptr, "", 0, REG_RESERVE},
        {1, 1, "K2", "K1", 0, REG_RESERVE},
        {1, 0, "K1", "K1", 0, REG_KEEP},
        {1, 0, nullptr, "K1", 1, REG_KEEP_RECORD_KEY},
        {1, 0, nullptr, "", 1, REG_KEEP_RECORD_KEY},
        {1, 0, nullptr, "K1", 0, REG_REFUSE},
        {1, 0, "K2", "K1", 1, REG_REFUSE},
        {1, 0, "K1", "", 1, REG_REFUSE},
        {1, 0, "0000000000", "0000000000", 0, REG_REFUSE},  // a filler key names no board
        {1, 0, "FFFFFFFF", "K1", 1, REG_KEEP_RECORD_KEY},
    };
    // clang-format on
    for (const auto &row : rows) {
        REG_HOLDER holder = {row.exists, row.released, row.holder_key};
        EXPECT_EQ(RegistryDecide(&holder, row.board_key, row.board_holds), row.decision)
            << row.exists << row.released << (row.holder_key ? row.holder_key : "-") << '/'
            << row.board_key << row.board_holds;
    }
}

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
TEST(RegistryDb, ServerNamedWithoutThePassword)
{
    const std::string malformed = "the PostgreSQL connection string is malformed";
    // clang-format off
    struct { const char *name, *conninfo; std::string shown; } rows[] = {
        {"unquoted blank in the password", "host=db1 password=Xy7 Secret", malformed},
        {"'@' in a URI password", "postgresql://op:Xy7@Secret@db1/talvek", malformed},
        {"'/' in a URI password", "postgresql://op:Xy/7@db1/talvek", malformed},
        {"'/' after digits in a URI password", "postgresql://op:12/x@db1/talvek", malformed},
        {"unclosed bracket", "postgresql://op:s3cret@[h/db", malformed},
        {"one-letter password", "host=/run/pg port=5433 dbname=talvek password=e", "postgresql /run/pg:5433/talvek"},
        {"percent-encoded '@'", "postgresql://op:%40x@db1/talvek", "postgresql db1/talvek"},
        {"defaults", "dbname=talvek", "postgresql localhost/talvek"},
    };
    // clang-format on
    for (const auto &row : rows) {
        char out[kDbErrorSize] = "", err[kDbErrorSize] = "";
        int rc = PgNameServer(row.conninfo, out, sizeof(out), err, sizeof(err));
        EXPECT_EQ(rc ? err : out, row.shown) << row.name;
    }
}

}  // namespace
