// The MAC registry end to end on both back ends: TALVEK and talvek-registry
// on one registry, and its rows looked at directly. PostgreSQL cases need the
// server pg_cluster.sh names in TALVEK_TEST_PG, and are skipped without it.
// Under pg_pooler.sh as well, the stations and the tool reach that server
// through the pooler (TALVEK_TEST_PG_POOLED); the cases' own looks at the
// registry go to the server itself.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "registry/db.h"
#include "registry/schema.h"
#include "backends.h"
#include "test.h"

namespace {

using Cells = std::vector<std::optional<std::string>>;  // one row; nullopt is NULL
using Params = std::vector<std::string>;

const std::string kGuid = "00112233445566778899aabbccddeeff";  // this board's key
const std::string kOther = "OTHER-BOARD";
const std::string kWhen = "2026-01-02T03:04:05.678Z";
const std::string kSetPrefix = "raw 0x3a 0xa0";  // every Fast Set MAC

std::string Join(const Cells &row, const std::string &sep)
{
    std::string s;
    for (size_t k = 0; k < row.size(); k++)
        s += (k ? sep : "") + row[k].value_or("NULL");
    return s;
}

// An environment variable set for the programs a test starts, restored after.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *v = getenv(name))
            old_ = v;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string Host()
{
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

// talvek-registry, run in the station.
Result Tool(const Station &s, std::vector<std::string> args)
{
    Launch l;
    l.program = TALVEK_REGISTRY_BIN;
    l.args = std::move(args);
    return ::Run(s, l);
}

// A station's ./kovripmi that runs command first on every request that
// begins with prefix.
std::function<void(Station &)> AtRequest(const std::string &prefix, const std::string &command)
{
    return [=](Station &s) {
        s.script_tool("case \"$*\" in \"" + prefix + "\"*) " + command + " >/dev/null ;; esac");
    };
}

// ... on every Fast Set MAC.
std::function<void(Station &)> AtEachWrite(const std::string &command)
{
    return AtRequest(kSetPrefix, command);
}

// A command for the station's ./kovripmi that sends sig to TALVEK's whole
// process group, as Ctrl-C at the station's terminal does (on a terminal
// TALVEK leads its group): the request's shell and tool get it too.
std::string SignalTalvekGroup(const std::string &sig)
{
    return "kill -" + sig + " -$(cat talvek.pid)";
}

// Text as a terminal shows what was printed: every line end after a CR.
std::string OnTerminal(const std::string &printed)
{
    std::string shown;
    for (char c : printed)
        shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return shown;
}

// A fresh, empty registry of one back end, for one test.
class Registry {
public:
    explicit Registry(Backend b)
    {
        static std::atomic<int> serial{0};
        std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        const char *server = getenv("TALVEK_TEST_PG");
        char tmpl[] = "/tmp/talvek-registry-XXXXXX";
        if (b == Backend::kSqlite) {
            dir_ = mkdtemp(tmpl);
            target_ = direct_ = "sqlite:" + dir_ + "/" + name + ".db";
        } else if (!server) {
            skip_ =
                "no PostgreSQL server: these cases run under tests/registry/pg_cluster.sh (ctest -L registry)";
        } else {
            const char *pooled = getenv("TALVEK_TEST_PG_POOLED");
            direct_ = server;
            Exec("CREATE DATABASE " + name);
            direct_ += " dbname=" + name;
            target_ = pooled ? std::string(pooled) + " dbname=" + name : direct_;
        }
    }
    ~Registry()
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    const std::string &skip() const { return skip_; }
    const std::string &target() const { return target_; }
    // A station's TALVEK.conf for this registry; the board identity files
    // are read from the station's "dmi", never from the test machine's own.
    std::string conf(const std::string &station = "st1") const
    {
        return "registry = " + target_ + "\nstation = " + station + "\ndmi_dir = dmi\n";
    }

    // Runs sql; a query gives its rows.
    std::vector<Cells> Rows(const std::string &sql, const Params &params = {},
                            bool query = true) const
    {
        std::vector<Cells> rows;
        REG_DB *db = Open();
        std::vector<const char *> p;
        for (const auto &v : params)
            p.push_back(v.c_str());
        char err[kDbErrorSize] = "";
        int n = static_cast<int>(p.size());
        if (db) {
            EXPECT_EQ(
                query ? RegDbQuery(db, sql.c_str(), n, p.data(), Collect, &rows, err, sizeof err)
                      : RegDbExec(db, sql.c_str(), n, p.data(), nullptr, err, sizeof err),
                0)
                << sql << ": " << err;
        }
        RegDbClose(db);
        return rows;
    }
    void Exec(const std::string &sql, const Params &params = {}) const { Rows(sql, params, false); }
    // A query's rows, a line each, cells apart by one space.
    std::string Table(const std::string &sql, const Params &params = {}) const
    {
        std::string t;
        for (const auto &row : Rows(sql, params))
            t += Join(row, " ") + "\n";
        return t;
    }
    std::string Held(const std::string &mac) const  // "state board_key\n"
    {
        return Table("SELECT state, board_key FROM macs WHERE mac_text = ?1", {mac});
    }
    void Schema() const
    {
        REG_DB *db = Open();
        char err[kDbErrorSize] = "";
        EXPECT_EQ(RegistryEnsureSchema(db, nullptr, err, sizeof err), 0) << err;
        RegDbClose(db);
    }
    // The registry gives mac to the board key (nullopt: a board without one).
    void Hold(const std::string &mac, const std::optional<std::string> &key,
              const std::string &state) const
    {
        Schema();
        Exec("INSERT INTO macs (mac, mac_text, board_key, state, station, run_id, reserved_utc, "
             "updated_utc) VALUES (?1, ?2, NULLIF(?5, ''), ?3, 'old', 'run-0', ?4, ?4)",
             {std::to_string(std::stoull(mac, nullptr, 16)), mac, state, kWhen, key.value_or("")});
    }
    Result Tool(const Station &s, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--registry", target_});
        return ::Tool(s, args);
    }
    REG_DB *Open() const
    {
        REGISTRY_CONF conf;
        DefaultRegistryConf(&conf);
        char err[kDbErrorSize] = "";
        REG_DB *db = nullptr;
        if (ParseRegistryTarget(direct_.c_str(), &conf, err, sizeof err) != 0 ||
            RegDbOpen(&conf, &db, err, sizeof err) != 0)
            ADD_FAILURE() << direct_ << ": " << err;
        return db;
    }

private:
    static int Collect(void *ctx, int ncols, const char *const *cols)
    {
        auto &row = static_cast<std::vector<Cells> *>(ctx)->emplace_back();
        for (int k = 0; k < ncols; k++)
            row.push_back(cols[k] ? std::optional<std::string>(cols[k]) : std::nullopt);
        return 0;
    }
    std::string dir_, skip_;
    std::string target_;  // the registry as stations and the tool reach it
    std::string direct_;  // the same registry, for the cases' own looks
};

// The requests of a station's run that write a MAC.
long Writes(const Station &s)
{
    auto r = s.requests();
    return std::count_if(r.begin(), r.end(), [](auto &q) { return q.rfind(kSetPrefix, 0) == 0; });
}

// The refusal's first lines: the MAC, its holder (a key that is no GUID is a
// board serial; keyless: "unknown") and the holder's station.
std::string Refusal(const std::string &mac, const std::string &key)
{
    std::string dashed;
    for (size_t k = 0; k < 12; k += 2)
        dashed += (k ? "-" : "") + mac.substr(k, 2);
    std::string board = key == "unknown" ? "no identity (GUID, UUID and serials were placeholders)"
                                         : "serial " + key;
    return "Error! Mac " + dashed + " is already registered to another board:\n  board    " +
           board + "\n  station  old\n";
}

// A fresh registry of one back end for each test. The PostgreSQL run picks
// its tests by the back end at the end of their names.
class RegistryFixture : public ::testing::Test {
protected:
    virtual Backend backend() const = 0;
    void SetUp() override
    {
        reg_.emplace(backend());
        if (!reg_->skip().empty())
            GTEST_SKIP() << reg_->skip();
    }
    const Registry &reg() const { return *reg_; }
    // A one-port run of kMac1 on a board that shows kGuid, registry on.
    Row Base(const std::string &name, const std::string &station = "st1") const
    {
        return Row(name)
            .Args({kArg1})
            .File("TALVEK.conf", reg().conf(station))
            .Scenario("guid " + kGuid + "\n");
    }
    std::optional<Registry> reg_;
};

// The cases that are one test per back end.
class RegistryTest : public OnEachBackend<RegistryFixture> {};

// The cases that are one test per row of a table and back end.
template <class Case>
using RegistryRows = RowsOnEachBackend<RegistryFixture, Case>;

// Item by item, the decision table: who the registry says holds M, what the
// board shows, and what the run does.
const std::string kMacX = "02AB3C5601B0";  // on the board now, about to be replaced

// A MAC the registry gives to a board before the run.
struct Holding {
    std::string mac;
    std::optional<std::string> key;  // the holder's; none: a keyless board
    std::string state;
};

struct ReservationCase {
    const char *name;
    std::optional<Holding> held;  // none: the registry has never seen a MAC
    bool board_shows_guid;        // the board shows kGuid, else no identity at all
    std::string eth0;             // what the board's eth0 holds before the run
    std::optional<std::string> refused;  // the MAC the run is refused; none: it passes
    std::string after;  // afterwards, "state board_key" of kMac1, or of the refused MAC
};

void PrintTo(const ReservationCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<ReservationCase> kReservationCases = {
    {"free", std::nullopt, true, "000000000000", std::nullopt, "verified " + kGuid},
    {"released by another board", Holding{kMac1, kOther, "released"}, true, "000000000000", std::nullopt, "verified " + kGuid},
    {"held for this board", Holding{kMac1, kGuid, "reserved"}, true, "000000000000", std::nullopt, "verified " + kGuid},
    {"keyless holder, board holds it: key recorded", Holding{kMac1, std::nullopt, "verified"}, true, kMac1, std::nullopt, "verified " + kGuid},
    {"keyless holder and board, board holds it", Holding{kMac1, std::nullopt, "verified"}, false, kMac1, std::nullopt, "verified NULL"},
    {"keyless holder, board lacks it", Holding{kMac1, std::nullopt, "verified"}, true, "000000000000", kMac1, "verified NULL"},
    {"another board", Holding{kMac1, kOther, "verified"}, true, "000000000000", kMac1, "verified " + kOther},
    {"another board, reserved only", Holding{kMac1, kOther, "reserved"}, true, "000000000000", kMac1, "reserved " + kOther},
    {"a keyed holder, a keyless board", Holding{kMac1, kOther, "reserved"}, false, "000000000000", kMac1, "reserved " + kOther},
    {"another board's, already on this board", Holding{kMac1, kOther, "verified"}, true, kMac1, kMac1, "verified " + kOther},
    {"duplicate in the wild, about to be replaced", Holding{kMacX, kOther, "verified"}, true, kMacX, kMacX, "verified " + kOther},
};
// clang-format on

class ReservationRules : public RegistryRows<ReservationCase> {};

TEST_P(ReservationRules, Run)
{
    const ReservationCase &c = row();
    if (c.held)
        reg().Hold(c.held->mac, c.held->key, c.held->state);
    std::string scenario = "mac eth0 " + c.eth0 + "\n";
    if (c.board_shows_guid)
        scenario = "guid " + kGuid + "\n" + scenario;
    Row r = Base(c.name).Scenario(scenario);
    if (c.refused) {
        // The refusal names the holder: its key, or no identity when it has none.
        std::string holder = "unknown";
        if (c.held && c.held->key)
            holder = *c.held->key;
        r.FailsWithBanner()
            .Has(Refusal(*c.refused, holder))
            .Then([&](const Station &s, const Result &) {
                EXPECT_EQ(Writes(s), 0);
                EXPECT_EQ(reg().Held(*c.refused), c.after + "\n") << "the holder changed";
            });
    } else {
        r.Passes(kPass1).Has("Registry: ").Then([&](const Station &, const Result &) {
            EXPECT_EQ(reg().Held(kMac1), c.after + "\n");
        });
    }
    Check(r);
}

INSTANTIATE_TEST_SUITE_P(Registry, ReservationRules, OnBothBackends(kReservationCases),
                         RowOnBackend<ReservationCase>);

// Placeholders never name a board: the key falls through to the next real
// value, or there is none.
struct PlaceholderCase {
    const char *name;
    std::string guid, uuid, serial;
    std::optional<std::string> key;  // none: the board has no key
};

void PrintTo(const PlaceholderCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<PlaceholderCase> kPlaceholderCases = {
    {"all placeholders", "00000000000000000000000000000000", "03000200-0400-0500-0006-000700080009", "To be filled by O.E.M.", std::nullopt},
    {"GUID all FF, UUID placeholder, real serial", "ffffffffffffffffffffffffffffffff", "Not Specified", "SN-1187", "SN-1187"},
};
// clang-format on

class PlaceholdersNameNoBoard : public RegistryRows<PlaceholderCase> {};

TEST_P(PlaceholdersNameNoBoard, Run)
{
    const PlaceholderCase &c = row();
    // The serial is a placeholder exactly when it gave no key.
    const std::string serial_placeholder = c.key ? "0" : "1";
    Check(Base(c.name)
              .Scenario("guid " + c.guid + "\n")
              .File("dmi/product_uuid", c.uuid + "\n")
              .File("dmi/board_serial", c.serial + "\n")
              .Passes(kPass1)
              .Then([&](const Station &, const Result &) {
                  EXPECT_EQ(reg().Table("SELECT board_key, system_guid_placeholder, "
                                        "product_uuid, board_serial_placeholder FROM runs"),
                            c.key.value_or("NULL") + " 1 " + c.uuid + " " + serial_placeholder +
                                "\n");
              }));
}

INSTANTIATE_TEST_SUITE_P(Registry, PlaceholdersNameNoBoard, OnBothBackends(kPlaceholderCases),
                         RowOnBackend<PlaceholderCase>);

// Two boards that differ only in what a filler hides are two boards: the
// second is refused the first one's MAC.
const std::string kFillerGuid = "03000200040005000006000700080009";
const std::string kNoIdentity = "no identity (GUID, UUID and serials were placeholders)";

// How the first board came to hold kMac1.
enum class First {
    kRanHere,           // it ran here, showing first_serial
    kHeldByAnEarlierTool,  // an earlier registry holds it under first_serial as the key
};

struct FillerCase {
    const char *name;
    std::optional<std::string> guid;  // what both boards show; none: no GUID at all
    First first;
    std::string first_serial, second_serial;
    std::string holder;  // how the refusal names the first board
};

void PrintTo(const FillerCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<FillerCase> kFillerCases = {
    {"filler GUID as received", kFillerGuid, First::kRanHere, "SN-A", "SN-B", "serial SN-A"},
    {"filler GUID in SMBIOS order", "00020003000400050006000700080009", First::kRanHere, "SN-A", "SN-B", "serial SN-A"},
    {"board serial all zeros", std::nullopt, First::kRanHere, "0000000000", "0000000000", kNoIdentity},
    {"board serial all F", std::nullopt, First::kRanHere, "FFFFFFFF", "ffffffff", kNoIdentity},
    {"held under a serial now known as filler", std::nullopt, First::kHeldByAnEarlierTool, "0000000000", "0000000000", kNoIdentity},
};
// clang-format on

class FillerIdentitiesJoinNoBoards : public RegistryRows<FillerCase> {};

TEST_P(FillerIdentitiesJoinNoBoards, Run)
{
    const FillerCase &c = row();
    std::string scenario;
    if (c.guid)
        scenario = "guid " + *c.guid + "\n";
    auto board = [&](const std::string &serial) {
        return Base(c.name).Scenario(scenario).File("dmi/board_serial", serial + "\n");
    };
    if (c.first == First::kRanHere)
        Check(board(c.first_serial).Passes(kPass1));
    else
        reg().Hold(kMac1, c.first_serial, "verified");
    Check(board(c.second_serial)
              .FailsWithBanner()
              .Has("Error! Mac 02-AB-3C-56-01-A1 is already registered to another board:\n"
                   "  board    " + c.holder + "\n")
              .Then([](const Station &s, const Result &) { EXPECT_EQ(Writes(s), 0); }));
}

INSTANTIATE_TEST_SUITE_P(Registry, FillerIdentitiesJoinNoBoards, OnBothBackends(kFillerCases),
                         RowOnBackend<FillerCase>);

// A released MAC goes to the next board that asks; the release is on record.
TEST_P(RegistryTest, ReleaseFreesForRework)
{
    reg().Hold(kMac1, kOther, "verified");
    Station s;
    Result r;
    {
        ScopedEnv sudo("SUDO_USER", "alice");
        r = reg().Tool(s, {"release", kMac1, "--reason", "board scrapped, RMA 5521"});
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Released 02-AB-3C-56-01-A1: it was verified for board " + kOther +
                         " (station old, run run-0).\n");
    r = reg().Tool(s, {"release", kMac1, "--reason", "again"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "talvek-registry: MAC 02-AB-3C-56-01-A1 is already released; nothing released\n");
    Check(Base("after the release").Passes(kPass1));
    r = reg().Tool(s, {"who", kMac1});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Result board = reg().Tool(s, {"board", kGuid});
    EXPECT_EQ(board.exit_code, 0) << board.err;
    const std::string by = Host() + " (by " + getpwuid(geteuid())->pw_name + ", sudo from alice)";
    // clang-format off
    EXPECT_NE(r.out.find("  state     verified"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  board     " + kGuid), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  station " + by + "  took it from board " + kOther + " (verified, station old)  reason: board scrapped, RMA 5521"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    eth0  before 000000000000  requested " + kMac1 + "  read back " + kMac1 + "  PASS"), std::string::npos) << r.out;
    EXPECT_NE(board.out.find("MACs:\n  " + kMac1 + "  verified  station st1"), std::string::npos) << board.out;
    EXPECT_NE(board.out.find("Runs:\n"), std::string::npos) << board.out;
    // clang-format on

    Launch full;  // its report goes to a full disk
    full.program = "/bin/sh";
    full.args = {"-c", "exec '" TALVEK_REGISTRY_BIN "' --registry '" + reg().target() +
                           "' release " + kMac1 + " --reason rework >/dev/full"};
    r = ::Run(s, full);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "talvek-registry: MAC 02-AB-3C-56-01-A1 is released (committed), but this "
                     "report could not be written to standard output\n");
    EXPECT_EQ(reg().Held(kMac1), "released " + kGuid + "\n");
}

// Runs rows put in directly: the times a test needs, and verdicts of any
// kind. key, serial: none is NULL (a board without one).
void AddRun(const Registry &reg, const std::string &id, const std::string &started,
            const std::string &station, const std::optional<std::string> &key,
            const std::optional<std::string> &serial, const std::string &verdict)
{
    // Parameters are text: an empty one stands for NULL in the statement only.
    reg.Exec("INSERT INTO runs (run_id, tool_version, station, mode, started_utc, ended_utc, "
             "system_guid_placeholder, product_uuid_placeholder, board_serial, "
             "board_serial_placeholder, product_serial_placeholder, board_key, verdict, "
             "exit_status) VALUES (?1, 'x', ?2, 'program', ?3, ?3, 0, 1, NULLIF(?4, ''), 0, 1, "
             "NULLIF(?5, ''), ?6, 1)",
             {id, station, started, serial.value_or(""), key.value_or(""), verdict});
}

// A board is found by its key in any case, with or without the GUID's
// dashes, or by its serial, and shown in local time; a board or MAC the
// registry never saw is an error.
struct LookupCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string shown;  // standard output and standard error, in that order
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kBoardShown =
    "Board " + kGuid + "\nMACs:\n  " + kMac1 +
    "  verified  station old  reserved 2026-01-02 04:04:05 CET  verified -\n"
    "Runs:\n  2026-01-02 04:04:05 CET  PASS  station st1  board " + kGuid + "  run run-1\n";

// clang-format off
const std::vector<LookupCase> kLookupCases = {
    {"key in capitals", {"board", "00112233445566778899AABBCCDDEEFF"}, 0, kBoardShown},
    {"key dashed", {"board", "00112233-4455-6677-8899-AaBbCcDdEeFf"}, 0, kBoardShown},
    {"serial, other case", {"board", "sn-1187"}, 0, kBoardShown},
    {"unknown board", {"board", "SN-1188"}, 1, "talvek-registry: board SN-1188 is unknown to the registry: no MAC or run names it\n"},
    {"unknown MAC", {"who", kMac2}, 1, "talvek-registry: MAC 02-AB-3C-56-01-A2 is unknown to the registry: no reservation, run or release names it\n"},
};
// clang-format on

class LookupsFindBoardsInAnyForm : public RegistryRows<LookupCase> {};

TEST_P(LookupsFindBoardsInAnyForm, Run)
{
    ScopedEnv tz("TZ", "CET-1");
    reg().Hold(kMac1, kGuid, "verified");
    AddRun(reg(), "run-1", kWhen, "st1", kGuid, "SN-1187", "PASS");
    Station s;
    Result r = reg().Tool(s, row().args);
    EXPECT_EQ(r.status(), row().status) << r.err;
    EXPECT_EQ(r.out + r.err, row().shown);
}

INSTANTIATE_TEST_SUITE_P(Registry, LookupsFindBoardsInAnyForm, OnBothBackends(kLookupCases),
                         RowOnBackend<LookupCase>);

// What is reserved and never verified, oldest first, and only what has
// waited long enough with --older-than.
TEST_P(RegistryTest, PendingListsUnverifiedReservations)
{
    ScopedEnv tz("TZ", "CET-1");
    reg().Hold(kMac1, kGuid, "reserved");
    reg().Hold(kMac2, std::nullopt, "reserved");
    reg().Hold("02AB3C5601A3", kOther, "verified");
    // kMac2 by a station whose clock is an hour ahead: newest, and of no age yet.
    char ahead[32];
    time_t later = time(nullptr) + 3600;
    strftime(ahead, sizeof ahead, "%Y-%m-%dT%H:%M:%S.000Z", gmtime(&later));
    reg().Exec("UPDATE macs SET reserved_utc = ?1 WHERE mac_text = ?2", {ahead, kMac2});
    Station s;
    Result all = reg().Tool(s, {"pending"});
    Result old = reg().Tool(s, {"pending", "--older-than", "1d"});
    EXPECT_EQ(all.status(), 0) << all.err;
    EXPECT_EQ(old.status(), 0) << old.err;
    const std::string head = "Reserved, never verified (oldest first):\n  " + kMac1 + "  age ";
    const std::string first = " reserved 2026-01-02 04:04:05 CET\n    board " + kGuid + "  station old  run run-0\n";
    EXPECT_EQ(old.out.rfind(head, 0), 0u) << old.out;
    EXPECT_EQ(old.out.find(first), old.out.size() - first.size()) << old.out;
    EXPECT_EQ(all.out.find(old.out), 0u) << all.out;
    const std::string second = "\n    board unknown  station old  run run-0\n";
    EXPECT_EQ(all.out.find(second), all.out.size() - second.size()) << all.out;
    EXPECT_NE(all.out.find("  " + kMac2 + "  age 0s  reserved "), std::string::npos) << all.out;
}

// Counted by local day: the first run of board A falls on January 2 in
// local time but on January 1 in UTC. A board's first run decides its
// first-pass yield, later runs are retests, a keyless run counts only as
// a run.
struct StatsCase {
    const char *name;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const StatsCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::string kStatsHeader = "day (local)  station                runs  boards   PASS   FAIL  ABORTED  INCOMPLETE  first-pass yield   retests\n";
const std::vector<StatsCase> kStatsCases = {
    {"text", {"stats"}, kStatsHeader +
        "2026-01-02   st1                       3       1      1      1        1           0  0.0% (0/1)               1\n"
        "2026-01-02   st2                       1       1      1      0        0           0  100.0% (1/1)             0\n"
        "2026-01-03   st1                       1       1      0      0        0           1  0.0% (0/1)               0\n"
        "total                                  5       3      2      1        1           1  33.3% (1/3)              1\n"},
    {"one station, CSV", {"stats", "--station", "st2", "--format", "csv"},
        "day,day_start_utc,station,runs,boards,pass,fail,aborted,incomplete,first_runs,first_pass,first_pass_yield,retests\r\n"
        "2026-01-02,2026-01-01T23:00:00.000Z,st2,1,1,1,0,0,0,1,1,100.0,0\r\n"
        "total,,,1,1,1,0,0,0,1,1,100.0,0\r\n"},
    {"one day, JSON", {"stats", "--since", "2026-01-03", "--until", "2026-01-03", "--format", "json"},
        "{\"day\":\"2026-01-03\",\"day_start_utc\":\"2026-01-02T23:00:00.000Z\",\"station\":\"st1\",\"runs\":1,\"boards\":1,\"pass\":0,\"fail\":0,\"aborted\":0,\"incomplete\":1,\"first_runs\":1,\"first_pass\":0,\"first_pass_yield\":0.0,\"retests\":0}\n"
        "{\"day\":\"total\",\"day_start_utc\":null,\"station\":null,\"runs\":1,\"boards\":1,\"pass\":0,\"fail\":0,\"aborted\":0,\"incomplete\":1,\"first_runs\":1,\"first_pass\":0,\"first_pass_yield\":0.0,\"retests\":0}\n"},
    {"before the first run", {"stats", "--until", "2026-01-01"}, "No runs on record for that choice.\n"},
};
// clang-format on

class StatsByLocalDayAndStation : public RegistryRows<StatsCase> {};

TEST_P(StatsByLocalDayAndStation, Run)
{
    ScopedEnv tz("TZ", "CET-1");
    reg().Schema();
    AddRun(reg(), "r1", "2026-01-01T23:30:00.000Z", "st1", "A", std::nullopt, "FAIL");
    AddRun(reg(), "r2", "2026-01-02T08:00:00.000Z", "st1", "A", std::nullopt, "PASS");
    AddRun(reg(), "r3", "2026-01-02T09:00:00.000Z", "st2", "B", std::nullopt, "PASS");
    AddRun(reg(), "r4", "2026-01-02T10:00:00.000Z", "st1", std::nullopt, std::nullopt, "ABORTED");
    AddRun(reg(), "r5", "2026-01-02T23:10:00.000Z", "st1", "C", std::nullopt, "INCOMPLETE");
    Station s;
    Result r = reg().Tool(s, row().args);
    EXPECT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(r.out, row().out);
}

INSTANTIATE_TEST_SUITE_P(Registry, StatsByLocalDayAndStation, OnBothBackends(kStatsCases),
                         RowOnBackend<StatsCase>);

// A registry that cannot be used stops the run before anything is written.
TEST_P(RegistryTest, UnreachableFailsClosed)
{
    std::string target = "host=/nonexistent dbname=x", reason = "/nonexistent";
    if (backend() == Backend::kSqlite) {
        target = "sqlite:/nonexistent/dir/x.db";
        reason = "/nonexistent/dir/x.db";
    }
    Check(Base("unreachable")
              .File("TALVEK.conf", "registry = " + target + "\ndmi_dir = dmi\n")
              .FailsWithBanner()
              .Has("Error! MAC registry unavailable: ")
              .Has(reason)
              .Requests({}));
}

struct FailsClosedCase {
    const char *name;
    std::optional<std::string> schema;  // a schema version put in before the run
    std::string station_line;           // TALVEK.conf's station line, if it has one
    std::string error, reason;          // the error line's start, and what it says
};

void PrintTo(const FailsClosedCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<FailsClosedCase> kFailsClosedCases = {
    {"schema newer than the tool", "99", "", "Error! MAC registry unavailable: ", "schema version 99 is newer than this program's " + std::to_string(kRegistrySchemaVersion)},
    {"station name not UTF-8", std::nullopt, "station = st\xE9\n", "Error! TALVEK.conf line 2: ", "the value of station is not UTF-8 text.\n"},
};
// clang-format on

class FailsClosed : public RegistryRows<FailsClosedCase> {};

TEST_P(FailsClosed, Run)
{
    const FailsClosedCase &c = row();
    if (c.schema) {
        reg().Schema();
        reg().Exec(
            "INSERT INTO talvek_schema (version, applied_utc, tool_version) VALUES (?1, ?2, 'x')",
            {*c.schema, kWhen});
    }
    Check(Base(c.name)
              .File("TALVEK.conf",
                    "registry = " + reg().target() + "\n" + c.station_line + "dmi_dir = dmi\n")
              .FailsWithBanner()
              .Has(c.error)
              .Has(c.reason)
              .Requests({}));
}

INSTANTIATE_TEST_SUITE_P(Registry, FailsClosed, OnBothBackends(kFailsClosedCases),
                         RowOnBackend<FailsClosedCase>);

// PostgreSQL lost between the write and the verdict: the run fails and says
// so, and the reservation made before the write stands.
TEST_P(RegistryTest, LostAfterTheWriteFailsKeepingTheReservation)
{
    if (backend() != Backend::kPostgres)
        GTEST_SKIP() << "a SQLite file cannot go away under an open connection";
    std::string db = reg().target().substr(reg().target().rfind('=') + 1);
    Check(Base("server gone after the write")
              .Setup(AtEachWrite("psql -qAt -d postgres -c \"SELECT pg_terminate_backend(pid) FROM "
                                 "pg_stat_activity WHERE datname = '" +
                                 db + "' AND pid <> pg_backend_pid()\""))
              .FailsWithBanner()
              .Has("Error! MAC registry unavailable: ")
              .Then([&](const Station &s, const Result &) {
                  EXPECT_EQ(Writes(s), 1);
                  EXPECT_EQ(reg().Held(kMac1), "reserved " + kGuid + "\n");
              }));
}

// Whether the stations reach the server through a PgBouncer older than
// 1.19, which exits once a frozen server answers a cancel whose client has
// gone: the station gives its cancel a second, then ends.
bool PoolerLeavesOnLateCancel()
{
    const char *version = getenv("TALVEK_TEST_PG_POOLER_VERSION");
    if (version == nullptr || getenv("TALVEK_TEST_PG_POOLED") == nullptr)
        return false;
    int major = 0, minor = 0;
    return sscanf(version, "%d.%d", &major, &minor) != 2 || major < 1 ||
           (major == 1 && minor < 19);
}

// A registry that goes silent after the write fails the run at the
// deadline instead of hanging the station, and TALVEK.txt never holds the
// pass meanwhile. PostgreSQL: the server's processes are stopped at the Fast
// Set MAC (and continued whatever happens); SQLite: another station takes
// the write lock at the Fast Set MAC and keeps it past the lock budget,
// watching the record. This case waits out the deadline once per back end.
TEST_P(RegistryTest, SilentAfterTheWriteFailsAtTheDeadline)
{
    Station s;
    std::atomic<bool> ended{false}, saw_pass{false};
    std::thread holder;
    std::string continue_server;
    Row row = Base("registry silent after the write").FailsWithBanner();
    if (backend() == Backend::kPostgres) {
        const char *host = getenv("PGHOST");
        if (host == nullptr)
            GTEST_SKIP() << "the server's directory is known only under pg_cluster.sh";
        if (PoolerLeavesOnLateCancel())
            GTEST_SKIP() << "PgBouncer " << getenv("TALVEK_TEST_PG_POOLER_VERSION")
                         << " exits when a cancelled client has gone before the server answers "
                            "the cancel (fixed in 1.19), as a station gone at its deadline has";
        const std::string processes = "pm=$(head -n 1 '" + std::string(host) +
                                      "/data/postmaster.pid'); kill -%s $pm $(pgrep -P $pm)";
        auto signal_all = [&](const char *sig) {
            char command[512];
            snprintf(command, sizeof command, processes.c_str(), sig);
            return std::string(command);
        };
        continue_server = signal_all("CONT");
        row.Setup(AtEachWrite(signal_all("STOP")))
            .Has("Error! MAC registry unavailable: no answer from the server within " +
                 std::to_string(kDbStatementDeadlineMs / 1000) + " s.\n");
    } else {
        row.Setup(AtEachWrite(": > written; n=0; while [ ! -e locked ] && [ $n -lt 1000 ]; do "
                              "sleep 0.01; n=$((n + 1)); done"))
            .Has("Error! MAC registry unavailable: database is locked.\n");
        holder = std::thread([&] {
            while (!ended && !s.exists("written"))
                usleep(1000);  // synchronisation with the run, not a timed wait
            REG_DB *db = reg().Open();
            char err[kDbErrorSize] = "";
            EXPECT_EQ(RegDbBegin(db, err, sizeof err), 0) << err;
            s.write("locked", "");
            for (; !ended; usleep(1000))  // watching the run, not a timed wait
                saw_pass = saw_pass || s.read("TALVEK.txt") == kPass1;
            RegDbClose(db);
        });
    }
    // The registry answers again once the run is over, on every way out.
    auto release = [&] {
        ended = true;
        if (holder.joinable())
            holder.join();
        return continue_server.empty() || system(continue_server.c_str()) == 0;
    };
    Check(row.Then([&](const Station &, const Result &) {
        EXPECT_EQ(Writes(s), 1);
        EXPECT_TRUE(release());
        EXPECT_EQ(reg().Held(kMac1), "reserved " + kGuid + "\n");
    }),
          s);
    release();
    EXPECT_FALSE(saw_pass) << "TALVEK.txt said P while the registry had not taken the PASS";
}

// A run is on record from its reservation on. A signal that ends the
// station's process after it (at the Fast Set MAC, while the request is in
// flight) ends the run ABORTED: the request finishes, nothing more is sent,
// FAIL and "N". kill -9 leaves the row INCOMPLETE, and every view of the
// registry shows it so. A signal before the reservation acts as it always
// did and leaves no row.
const std::string kGetFirst = "raw 0x3a 0xa1 0";  // the first MAC read, before the reservation

// What an interrupted run leaves in the registry.
struct Trace {
    std::string verdict;
    std::string runs;   // its runs row: verdict exit_status message
    std::string stats;  // the PASS, FAIL, ABORTED and INCOMPLETE columns of the day's row
};

struct InterruptCase {
    const char *name, *sig;
    std::string at;  // the request at which the signal comes
    int number;
    bool caught;                 // TALVEK ends the run itself, else the signal ends it
    std::optional<Trace> trace;  // none: the run leaves no runs row
};

void PrintTo(const InterruptCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kAbortedColumns = "      0      0        1           0  ";
const std::string kIncompleteColumns = "      0      0        0           1  ";

// clang-format off
const std::vector<InterruptCase> kInterruptCases = {
    {"SIGINT at the write", "INT", kSetPrefix, SIGINT, true, Trace{"ABORTED", "ABORTED 130 interrupted by SIGINT", kAbortedColumns}},
    {"SIGTERM at the write", "TERM", kSetPrefix, SIGTERM, true, Trace{"ABORTED", "ABORTED 143 interrupted by SIGTERM", kAbortedColumns}},
    {"SIGHUP at the write", "HUP", kSetPrefix, SIGHUP, true, Trace{"ABORTED", "ABORTED 129 interrupted by SIGHUP", kAbortedColumns}},
    {"kill -9 at the write", "KILL", kSetPrefix, SIGKILL, false, Trace{"INCOMPLETE", "INCOMPLETE 1 the run has not ended (still running, or killed)", kIncompleteColumns}},
    {"SIGINT before the reservation", "INT", kGetFirst, SIGINT, false, std::nullopt},
};
// clang-format on

class InterruptedRunsLeaveATrace : public RegistryRows<InterruptCase> {};

TEST_P(InterruptedRunsLeaveATrace, Run)
{
    const InterruptCase &c = row();
    // On a terminal: TALVEK leads its process group, and what a killed
    // run printed is not lost in a pipe's buffer.
    Row r = Base(c.name)
                .Setup(AtRequest(c.at, SignalTalvekGroup(c.sig)))
                .On(Stdin::kTerminal)
                .Killed(c.number);
    if (c.caught) {
        r.Record(kFailRecord)
            .Has(std::string("Error! Run interrupted by SIG") + c.sig +
                 "; nothing more is sent to the BMC.\r\n")
            .Has(OnTerminal(kFailBanner));
    } else {
        r.Lacks(OnTerminal(kFailBanner)).Lacks(OnTerminal(kPassBanner)).Record(kStaleRecord);
    }
    Check(r.Then([&](const Station &s, const Result &) {
        // A killed run's last request may still be journalling: only
        // the runs that wait for it are checked to the last line.
        if (c.caught) {
            EXPECT_EQ(s.requests().back(), kSet0);
        }
        if (c.at == kGetFirst) {
            EXPECT_EQ(Writes(s), 0);
        }
    }));
    if (!c.trace) {
        EXPECT_EQ(reg().Table("SELECT verdict, exit_status, message FROM runs"), "");
        return;
    }
    EXPECT_EQ(reg().Table("SELECT verdict, exit_status, message FROM runs"), c.trace->runs + "\n");
    const std::string &verdict = c.trace->verdict;
    Station s;
    Result who = reg().Tool(s, {"who", kMac1});
    Result board = reg().Tool(s, {"board", kGuid});
    Result json = reg().Tool(s, {"export", "--format", "json"});
    Result stats = reg().Tool(s, {"stats"});
    EXPECT_NE(who.out.find("  " + verdict + "  station st1"), std::string::npos) << who.out;
    EXPECT_NE(board.out.find("  " + verdict + "  station st1"), std::string::npos) << board.out;
    EXPECT_NE(json.out.find("\"verdict\":\"" + verdict + "\""), std::string::npos) << json.out;
    EXPECT_NE(stats.out.find(c.trace->stats), std::string::npos) << stats.out;
}

INSTANTIATE_TEST_SUITE_P(Registry, InterruptedRunsLeaveATrace, OnBothBackends(kInterruptCases),
                         RowOnBackend<InterruptCase>);

// A COMMIT that fails after the pass record was written (here a deferred
// check of the server's) turns the record back into "N" before the exit.
TEST_P(RegistryTest, FailedCommitTakesThePassBack)
{
    if (backend() != Backend::kPostgres)
        GTEST_SKIP() << "TALVEK's own SQLite schema defers no check to the COMMIT";
    reg().Schema();
    reg().Exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
               "$$ BEGIN RAISE EXCEPTION 'refused at commit'; END $$");
    reg().Exec(
        "CREATE CONSTRAINT TRIGGER refuse AFTER INSERT OR UPDATE ON runs DEFERRABLE "
        "INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.verdict = 'PASS') EXECUTE FUNCTION refuse()");
    Check(Base("COMMIT refused")
              .FailsWithBanner()
              .Has("Error! MAC registry unavailable: refused at commit.\n"));
    EXPECT_EQ(reg().Table("SELECT verdict FROM runs"), "FAIL\n");
}

// A MAC released (for rework) between the write and the verdict is no
// longer this board's: no PASS.
TEST_P(RegistryTest, ReleasedDuringTheRunIsNoPass)
{
    Check(Base("released at the write")
              .Setup(AtEachWrite("'" TALVEK_REGISTRY_BIN "' --registry '" + reg().target() +
                                 "' release " + kMac1 + " --reason rework"))
              .FailsWithBanner()
              .Has("Error! MAC registry unavailable: MAC " + kMac1 +
                   " is no longer reserved for this board.\n"));
}

// Minimal readers of the two export formats: one map per record, by the header's names.
using Records = std::vector<std::map<std::string, std::string>>;

Records ParseCsv(const std::string &text)
{
    std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quoted && text.compare(i, 2, "\"\"") == 0) {
            lines.back().back() += '"';  // a doubled quote inside quotes is one quote
            i++;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            lines.back().emplace_back();
        } else if (!quoted && text.compare(i, 2, "\r\n") == 0) {
            lines.emplace_back(1);
            i++;
        } else {
            lines.back().back() += c;
        }
    }
    lines.pop_back();  // after the last CR LF
    Records out;
    std::string ragged;  // the lines whose field count is not the header's
    for (size_t l = 1; l < lines.size(); l++) {
        if (lines[l].size() != lines[0].size())
            ragged += "line " + std::to_string(l) + "\n";
        auto &row = out.emplace_back();
        for (size_t k = 0; k < lines[l].size() && k < lines[0].size(); k++)
            row[lines[0][k]] = lines[l][k];
    }
    EXPECT_EQ(ragged, "") << text;
    return out;
}

// Flat JSON objects of strings, numbers, booleans and null; null reads as "".
Records ParseJsonLines(const std::string &text)
{
    Records out;
    std::string not_objects;  // the lines that are no object
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() != '{')
            not_objects += line + "\n";
        size_t i = 1;
        // A string from its opening quote; i ends past the closing one.
        auto str = [&] {
            std::string s;
            i++;
            while (line[i] != '"') {
                if (line[i] != '\\') {
                    s += line[i];
                    i++;
                } else if (line[i + 1] == 'u') {  // \u00XX
                    s += static_cast<char>(std::stoi(line.substr(i + 2, 4), nullptr, 16));
                    i += 6;
                } else if (line[i + 1] == 'n') {
                    s += '\n';
                    i += 2;
                } else {  // \" \\ \/
                    s += line[i + 1];
                    i += 2;
                }
            }
            i++;
            return s;
        };
        auto &row = out.emplace_back();
        while (i < line.size() && line[i] != '}') {
            std::string key = str();
            i++;  // the colon
            std::string value;
            if (line[i] == '"') {
                value = str();
            } else {
                value = line.substr(i, line.find_first_of(",}", i) - i);
                i += value.size();
                if (value == "null")
                    value = "";
                else if (value == "true")
                    value = "1";
                else if (value == "false")
                    value = "0";
            }
            row[key] = value;
            if (line[i] == ',')
                i++;
        }
    }
    EXPECT_EQ(not_objects, "");
    return out;
}

// Every run leaves its row, failures before programming included, and the
// export gives back exactly those rows, one per run and port.
TEST_P(RegistryTest, RunsOnRecordAndExported)
{
    const std::string station = "L3, \"west\"";  // a comma and quotes: the CSV must quote them
    Check(Base("PASS, both ports", station).Args({kArg1, kArg2}).Passes(kPassBoth));
    Check(Base("refused by the allow-list", station).Args({"1=112233445566"}).FailsWithBanner());
    Check(Base("no data file", station).Args({"1", "T"}).FailsWithBanner());
    const std::string where =
        " " + station + " 1\n";  // the third run stopped before the board was seen
    EXPECT_EQ(
        reg().Table(
            "SELECT verdict, exit_status, eth0_requested, eth0_readback, eth0_result, "
            "eth1_requested, eth1_result, CASE WHEN message IS NULL THEN 1 ELSE 0 END, board_key, station, "
            "CASE WHEN ended_utc >= started_utc THEN 1 ELSE 0 END "
            "FROM runs ORDER BY started_utc, run_id"),
        "PASS 0 " + kMac1 + " " + kMac1 + " PASS " + kMac2 + " PASS 1 " + kGuid + where +
            "FAIL 1 112233445566 NULL FAIL NULL NULL 0 " + kGuid + where +
            "FAIL 1 NULL NULL NULL NULL NULL 0 NULL" + where);

    // One row per run and port: 2 + 1, and one for the run that knew no port.
    auto per_port = reg().Rows(
        "SELECT run_id, station, 'eth0', COALESCE(eth0_requested, ''), COALESCE(eth0_result, ''), "
        "verdict, COALESCE(message, '') FROM runs "
        "WHERE eth0_requested IS NOT NULL OR eth0_result IS NOT NULL OR eth0_before IS NOT NULL "
        "UNION ALL SELECT run_id, station, 'eth1', COALESCE(eth1_requested, ''), COALESCE(eth1_result, ''), "
        "verdict, COALESCE(message, '') FROM runs "
        "WHERE eth1_requested IS NOT NULL OR eth1_result IS NOT NULL OR eth1_before IS NOT NULL "
        "UNION ALL SELECT run_id, station, '', '', '', verdict, COALESCE(message, '') FROM runs WHERE "
        "COALESCE(eth0_requested, eth0_result, eth0_before, eth1_requested, eth1_result, eth1_before) IS NULL");
    std::multiset<std::string> want;
    for (const auto &r : per_port)
        want.insert(Join(r, "|"));
    ASSERT_EQ(want.size(), 4u);
    Station s;
    // The export's rows in the same form, read back by the format's reader.
    auto exported = [&](const std::string &format) {
        Result r = reg().Tool(s, {"export", "--format", format});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Records records = format == "csv" ? ParseCsv(r.out) : ParseJsonLines(r.out);
        std::multiset<std::string> have;
        for (auto &m : records)
            have.insert(m["run_id"] + "|" + m["station"] + "|" + m["port"] + "|" +
                        m["mac_requested"] + "|" + m["port_result"] + "|" + m["verdict"] + "|" +
                        m["message"]);
        return have;
    };
    EXPECT_EQ(exported("csv"), want);
    EXPECT_EQ(exported("json"), want);
    Result r = reg().Tool(s, {"export", "--format", "csv", "--since", "2999-01-01"});
    EXPECT_EQ(r.out.find("\r\n"), r.out.size() - 2) << "only the header row:\n" << r.out;
    r = reg().Tool(s, {"stats"});
    EXPECT_NE(r.out.find(" " + station + "  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("     3       1      1      2        0           0  100.0% (1/1)             1\n"),
              std::string::npos)
        << r.out;
}

// A database left by the first schema version is taken over by init and by TALVEK.
TEST_P(RegistryTest, SchemaUpgradeFromTheFirstVersion)
{
    REG_DB *db = reg().Open();
    char err[kDbErrorSize] = "";
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(RegistryCreateSchemaAt(db, 1, err, sizeof err), 0) << err;
    RegDbClose(db);
    Station s;
    const char *done = kRegistrySchemaVersion == 1 ? "up to date" : "upgraded from version 1";
    Result first = reg().Tool(s, {"init"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.out.find(done), std::string::npos) << first.out;
    // The second init finds the work done.
    Result second = reg().Tool(s, {"init"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.out.find("up to date"), std::string::npos) << second.out;
    EXPECT_EQ(reg().Rows("SELECT max(version) FROM talvek_schema")[0][0],
              std::to_string(kRegistrySchemaVersion));
    Check(Base("on the upgraded schema").Passes(kPass1));
}

// talvek-registry check, the line items of a station check, in the station:
// the registry read back up to its latest run, the key the board is recorded
// under, and a registry whose schema this program does not know.
TEST_P(RegistryTest, StationCheck)
{
    Station s;
    Check(Base("a first run").Passes(kPass1), s);
    const std::string identity =
        "ok: board identity: System GUID " + kGuid + " (the key this board is recorded under)\n";
    const std::string started = reg().Rows("SELECT started_utc FROM runs")[0][0].value_or("");
    Result r = Tool(s, {"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(", station st1: schema version " + std::to_string(kRegistrySchemaVersion) +
                         ", last run " + started + " at st1\n" + identity),
              std::string::npos)
        << r.out;

    reg().Exec(
        "INSERT INTO talvek_schema (version, applied_utc, tool_version) VALUES (?1, ?2, 'later')",
        {std::to_string(kRegistrySchemaVersion + 1), kWhen});
    r = Tool(s, {"check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("FAIL: install the TALVEK the line uses: the registry "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" has schema version " + std::to_string(kRegistrySchemaVersion + 1) +
                         ", this one knows " + std::to_string(kRegistrySchemaVersion) + "\n" +
                         identity),
              std::string::npos)
        << r.out;
}

// The race the registry exists for: 16 boards, 16 stations, one MAC, all at
// once on an empty database. Each station's tool holds its run at its first
// MAC read, the last request before the reservation, until all 16 are
// there, then lets them go together.
TEST_P(RegistryTest, SixteenStationsOneMac)
{
    const int kStations = 16;
    char tmpl[] = "/tmp/talvek-gate-XXXXXX";
    const std::string gate_dir = mkdtemp(tmpl), gate = gate_dir + "/gate";
    int lock = open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    auto guid = [](int k) {
        char g[33];
        snprintf(g, sizeof g, "%032x", k + 1);
        return std::string(g);
    };
    std::vector<std::unique_ptr<Station>> stations;
    std::vector<Result> results(kStations);
    std::vector<std::thread> threads;
    for (int k = 0; k < kStations; k++) {
        Station *s = stations.emplace_back(std::make_unique<Station>()).get();
        s->write("TALVEK.conf", reg().conf("st" + std::to_string(k)));
        s->scenario("guid " + guid(k) + "\n");
        s->script_tool(
            "if [ \"$*\" = 'raw 0x3a 0xa1 0' ] && [ ! -e gated ]; then : > gated; : > '" +
            gate_dir + "/at.'$$; flock -s '" + gate + "' true; fi");
    }
    // Only once every station is made: a run forked meanwhile would hold the
    // script being written open, and its exec would fail.
    for (int k = 0; k < kStations; k++)
        threads.emplace_back([&, k] {
            Launch l;
            l.args = {kArg1};
            results[k] = ::Run(*stations[k], l);
        });
    auto arrived = [&] {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(gate_dir))
            n += e.path().filename().string().rfind("at.", 0) == 0;
        return n;
    };
    for (int spins = 0; arrived() < kStations && spins < 20000; spins++)
        usleep(1000);  // synchronisation with the 16 runs, not a timed wait
    EXPECT_EQ(arrived(), kStations) << "not every run reached the gate";
    flock(lock, LOCK_UN);
    for (auto &t : threads)
        t.join();
    close(lock);
    std::filesystem::remove_all(gate_dir);

    // Each station passed and wrote once, or was refused and wrote nothing;
    // anything else is told station by station.
    std::vector<int> passed;
    int refused = 0;
    std::string others;
    for (int k = 0; k < kStations; k++) {
        const Result &r = results[k];
        const long writes = Writes(*stations[k]);
        const bool refusal = r.exit_code == 1 &&
                             r.out.find("is already registered to another board") != std::string::npos;
        if (r.exit_code == 0 && writes == 1)
            passed.push_back(k);
        else if (refusal && writes == 0)
            refused++;
        else
            others += "station " + std::to_string(k) + ": exit " + std::to_string(r.status()) +
                      ", " + std::to_string(writes) + " writes\n" + r.out + r.err;
    }
    EXPECT_EQ(others, "");
    EXPECT_EQ(refused, kStations - 1);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(reg().Held(kMac1), "verified " + guid(passed[0]) + "\n");
    EXPECT_EQ(reg().Rows("SELECT run_id FROM runs").size(), static_cast<size_t>(kStations));
    std::cout << "race: station " << passed[0] << " of " << kStations << " passed, " << refused
              << " refused\n";
}

INSTANTIATE_TEST_SUITE_P(On, RegistryTest, BothBackends(), BackendOnly);

// talvek-registry's exit statuses where no database answers.
struct ExitCase {
    const char *name;
    std::vector<std::string> args;
    int exit;
    std::string err;  // how standard error begins
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const std::vector<ExitCase> kExitCases = {
    {"no conf", {"who", kMac1}, 1, "talvek-registry: no registry: there is no TALVEK.conf with a registry line"},
    {"no such SQLite file", {"--registry", "sqlite:missing.db", "who", kMac1}, 1, "talvek-registry: no registry at missing.db"},
    {"no MAC", {"who"}, 2, "talvek-registry: the command needs a MAC\nTry \"talvek-registry --help\".\n"},
    {"malformed key value string", {"--registry", "password=Xy7 Secret", "who", kMac1}, 1, "talvek-registry: MAC registry unavailable: the PostgreSQL connection string is malformed\n"},
    {"malformed URI", {"--registry", "postgresql://op:Xy7@Secret@localhost/x", "who", kMac1}, 1, "talvek-registry: MAC registry unavailable: the PostgreSQL connection string is malformed\n"},
    {"no server at the socket", {"--registry", "host=/nonexistent/sock dbname=line password=e", "who", kMac1}, 1,
     "talvek-registry: MAC registry unavailable: postgresql /nonexistent/sock/line: connection to server on socket \"/nonexistent/sock/.s.PGSQL.5432\" failed: No such file or directory"},
};
// clang-format on

class RegistryTool : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RegistryTool, ExitStatus)
{
    Station s;
    Result r = Tool(s, GetParam().args);
    EXPECT_EQ(r.exit_code, GetParam().exit) << r.err;
    EXPECT_EQ(r.err.rfind(GetParam().err, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(s.exists("missing.db")) << "a mistyped registry was created";
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryTool, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase> &info) {
                             return TestName(info.param.name);
                         });

}  // namespace
