// scripts/install-deps.sh run for real against recording stand-ins of apt-get,
// dpkg, dpkg-query, id, sudo and tee, with its apt source paths moved into a
// temporary folder. The stand-ins are the only thing on PATH: the tests run as
// root in CI, where a real apt-get reached by mistake would change the machine.
// dpkg-query answers from a table the case sets, and, like the real one, exits
// 1 with nothing on stdout for a package it has never heard of; version order
// comes from the real dpkg --compare-versions.

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

const std::string mesa = "mesa-vulkan-drivers";
const std::string keyring = "/usr/share/keyrings/debian-archive-keyring.gpg";

// Debian 12's own layout of debian.sources, with a mirror of the test's.
const std::string default_debian_sources = "Types: deb\n"
                                           "URIs: http://mirror.test/debian\n"
                                           "Suites: bookworm bookworm-updates\n"
                                           "Components: main\n"
                                           "Signed-By: " +
                                           keyring +
                                           "\n\n"
                                           "Types: deb\n"
                                           "URIs: http://mirror.test/debian-security\n"
                                           "Suites: bookworm-security\n"
                                           "Components: main\n"
                                           "Signed-By: " +
                                           keyring + "\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What dpkg-query reports for a package it knows.
struct Known {
    std::string version;
    std::string status = "install ok installed";
};

// The machine the script looks at. A package neither in `packages` nor covered
// by `others` is one dpkg has never heard of.
struct Machine {
    std::optional<Known> others;                          // every package not listed
    std::map<std::string, std::optional<Known>> packages; // nullopt: never heard of
    int uid = 0;
    std::optional<std::string> debian_sources = default_debian_sources;
    std::optional<std::string> sources_list;
    bool backports_source_present = false;
    bool sources_dir_present = true;
    std::string apt_get_fails;      // this apt-get subcommand exits 100
    bool dpkg_query_broken = false; // every query exits 2, as for an unreadable database
};

Machine all_installed(const std::string& mesa_version) {
    Machine machine;
    machine.others = Known{"1.0"};
    machine.packages[mesa] = Known{mesa_version};
    return machine;
}

struct Call {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
};

// One `apt-get install`: its packages and its -t target release.
struct Install {
    std::string release;
    Names packages;
};

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::vector<Call> calls;

    std::vector<Call> of(const std::string& name) const {
        std::vector<Call> found;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                     [&](const Call& call) { return call.name == name; });
        return found;
    }
    // The first argument of each apt-get call, in order.
    std::vector<std::string> apt_subcommands() const {
        std::vector<std::string> subcommands;
        for (const Call& call : of("apt-get"))
            subcommands.push_back(call.args.empty() ? "" : call.args[0]);
        return subcommands;
    }
    std::vector<Install> installs() const {
        std::vector<Install> found;
        for (const Call& call : of("apt-get")) {
            if (call.args.empty() || call.args[0] != "install") continue;
            Install install;
            for (std::size_t i = 1; i < call.args.size(); ++i) {
                if (call.args[i] == "-t" && i + 1 < call.args.size()) {
                    install.release = call.args[++i];
                } else if (call.args[i].rfind("-", 0) != 0) {
                    install.packages.insert(call.args[i]);
                }
            }
            found.push_back(install);
        }
        return found;
    }
    // Every package name dpkg-query was asked about.
    Names queried() const {
        Names names;
        for (const Call& call : of("dpkg-query")) {
            for (std::size_t i = 0; i < call.args.size(); ++i) {
                const std::string& arg = call.args[i];
                if (arg == "-f" || arg == "--showformat")
                    ++i;
                else if (arg.rfind("-", 0) != 0)
                    names.insert(arg);
            }
        }
        return names;
    }
};

// Shared head of every stand-in: the folder of the case and a log of argv,
// one call a line, tab between arguments.
std::string stand_in(const fs::path& dir, const std::string& body) {
    return "#!" BASH_PROGRAM "\n"
           "dir='" +
           dir.string() +
           "'\n"
           "(IFS=$'\\t'; printf '%s\\n' \"${0##*/}${*:+$'\\t'}$*\" >>\"$dir/calls.log\")\n" +
           body;
}

// Prints the -f format for each package from the table `dpkg-table`
// (name|status|version; `_others_`, which no package can be named, for every
// name not listed; an empty status for a name never heard of). An unknown name
// is an error line and exit 1, as with the real dpkg-query.
const char* const dpkg_query_body = R"sh(
[[ -e $dir/dpkg-query-broken ]] && { echo "dpkg-query: error: cannot read the package database" >&2; exit 2; }
format='${binary:Package}\t${Version}\n' names=()
while (($#)); do
  case $1 in
    -W|--show) ;;
    -f|--showformat) format=$2; shift ;;
    -f=*|--showformat=*) format=${1#*=} ;;
    -f?*) format=${1#-f} ;;
    -*) echo "dpkg-query stand-in: unexpected option $1" >&2; exit 2 ;;
    *) names+=("$1") ;;
  esac
  shift
done
declare -A status version
while IFS='|' read -r name s v; do status[$name]=$s; version[$name]=$v; done <"$dir/dpkg-table"
rc=0
for name in "${names[@]}"; do
  key=$name
  [[ -v status[$key] ]] || key=_others_
  if [[ -z ${status[$key]:-} ]]; then
    echo "dpkg-query: no packages found matching $name" >&2
    rc=1
    continue
  fi
  line=${format//'${Package}'/$name}
  line=${line//'${binary:Package}'/$name}
  line=${line//'${Status}'/${status[$key]}}
  line=${line//'${Version}'/${version[$key]}}
  printf '%b' "$line"
done
exit "$rc"
)sh";

const char* const apt_get_body = R"sh(
if [[ -e $dir/apt-get-fails && $1 == "$(< "$dir/apt-get-fails")" ]]; then
  echo "E: $1 failed in the stand-in" >&2
  exit 100
fi
)sh";

const char* const dpkg_body = R"sh(
[[ $1 == --compare-versions ]] || { echo "dpkg stand-in: only --compare-versions" >&2; exit 2; }
exec /usr/bin/dpkg "$@"
)sh";

const char* const id_body = R"sh(
[[ $* == -u ]] || { echo "id stand-in: only -u" >&2; exit 2; }
echo "$(< "$dir/uid")"
)sh";

// One run of the script in a folder of its own: stand-ins, their data and log,
// and the apt source paths.
class Sandbox {
public:
    Sandbox(const fs::path& dir, const Machine& machine) : dir_(dir) {
        fs::create_directories(bin());
        const std::map<std::string, std::string> bodies = {
            {"apt-get", apt_get_body}, {"dpkg", dpkg_body},       {"dpkg-query", dpkg_query_body},
            {"id", id_body},           {"sudo", "exec \"$@\"\n"}, {"tee", "exec /usr/bin/tee \"$@\"\n"},
        };
        for (const auto& [name, body] : bodies) {
            write_file(bin() / name, stand_in(dir_, body));
            fs::permissions(bin() / name, fs::perms::owner_all);
        }

        std::string table;
        if (machine.others) table += "_others_|" + machine.others->status + "|" + machine.others->version + "\n";
        for (const auto& [name, known] : machine.packages) {
            table += name + "|" + (known ? known->status + "|" + known->version : "|") + "\n";
        }
        write_file(dir_ / "dpkg-table", table);
        write_file(dir_ / "uid", std::to_string(machine.uid) + "\n");
        if (!machine.apt_get_fails.empty()) write_file(dir_ / "apt-get-fails", machine.apt_get_fails);
        if (machine.dpkg_query_broken) write_file(dir_ / "dpkg-query-broken", "");
        if (machine.sources_dir_present) {
            fs::create_directories(sources_dir());
            if (machine.debian_sources) write_file(sources_dir() / "debian.sources", *machine.debian_sources);
            if (machine.backports_source_present) write_file(backports_source(), "kept as it was\n");
        }
        if (machine.sources_list) write_file(sources_list(), *machine.sources_list);
    }

    fs::path bin() const { return dir_ / "bin"; }
    fs::path sources_dir() const { return dir_ / "sources.list.d"; }
    fs::path sources_list() const { return dir_ / "sources.list"; }
    fs::path backports_source() const { return sources_dir() / "bookworm-backports.sources"; }

    // The fields of the backports source, empty when there is none.
    std::map<std::string, std::string> backports_fields() const {
        std::map<std::string, std::string> fields;
        std::istringstream lines(read_file(backports_source()));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        }
        return fields;
    }

    Outcome run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv_text = {BASH_PROGRAM, INSTALL_DEPS_SCRIPT};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        const std::vector<std::string> env_text = {
            "PATH=" + bin().string(),
            "CV_APT_SOURCES_DIR=" + sources_dir().string(),
            "CV_APT_SOURCES_LIST=" + sources_list().string(),
            "LC_ALL=C",
        };
        std::vector<char*> argv, envp;
        for (const std::string& arg : argv_text)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (const std::string& var : env_text)
            envp.push_back(const_cast<char*>(var.c_str()));
        envp.push_back(nullptr);

        const std::string out_path = (dir_ / "stdout").string();
        const std::string err_path = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Outcome result;
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, BASH_PROGRAM, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << BASH_PROGRAM;
            return result;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = read_file(out_path);
        result.err = read_file(err_path);
        std::istringstream lines(read_file(dir_ / "calls.log"));
        for (std::string line; std::getline(lines, line);) {
            Call call;
            std::istringstream fields(line);
            std::getline(fields, call.name, '\t');
            for (std::string arg; std::getline(fields, arg, '\t');)
                call.args.push_back(arg);
            result.calls.push_back(call);
        }
        return result;
    }

private:
    fs::path dir_;
};

class install_deps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root_.empty()); }

    // A new sandbox for each case of a table.
    Sandbox sandbox(const Machine& machine) { return Sandbox(root_ / std::to_string(++count_), machine); }

private:
    const test_files::TempFolder folder_{"install_deps_test"};
    const fs::path root_ = folder_.path();
    int count_ = 0;
};

std::string describe(const Outcome& run) { return "stdout:\n" + run.out + "stderr:\n" + run.err; }

// The main list and the backported package from the installs of a run.
void split_installs(const Outcome& run, Names& main, Names& backports) {
    for (const Install& install : run.installs()) {
        if (install.release.empty()) {
            main.insert(install.packages.begin(), install.packages.end());
        } else {
            EXPECT_EQ(install.release, "bookworm-backports");
            backports.insert(install.packages.begin(), install.packages.end());
        }
    }
}

// A machine that never had any of the packages: every one queried is asked
// for, the backported one separately from backports, after one apt-get update.
TEST_F(install_deps, install_deps_fresh_machine_installs_every_absent_package) {
    struct Case {
        std::vector<std::string> args;
        Names requested; // a few that the option must bring
        Names not_requested;
    };
    const Case cases[] = {
        {{},
         {"cmake", "ninja-build", "libsdl2-dev", "vulkan-validationlayers", "libgtest-dev"},
         {"clang", "gcc-mips-linux-gnu", "qemu-user"}},
        {{"--fuzz"}, {"cmake", "clang", "libclang-rt-14-dev"}, {"gcc-mips-linux-gnu"}},
        {{"--fixtures"}, {"cmake", "gcc-mips-linux-gnu", "qemu-user"}, {"clang"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no option" : c.args[0]);
        const Sandbox box = sandbox(Machine{});
        const Outcome run = box.run(c.args);
        ASSERT_EQ(run.exit_code, 0) << describe(run);

        ASSERT_EQ(run.apt_subcommands(), (std::vector<std::string>{"update", "install", "install"}));
        const std::vector<Install> installs = run.installs();
        EXPECT_EQ(installs[0].release, "");
        EXPECT_EQ(installs[1].release, "bookworm-backports");
        EXPECT_EQ(installs[1].packages, Names{mesa});

        Names absent = run.queried();
        EXPECT_EQ(absent.erase(mesa), 1u);
        EXPECT_EQ(installs[0].packages, absent);
        for (const std::string& name : c.requested)
            EXPECT_EQ(installs[0].packages.count(name), 1u) << name;
        for (const std::string& name : c.not_requested)
            EXPECT_EQ(installs[0].packages.count(name), 0u) << name;

        const std::map<std::string, std::string> expected_source = {
            {"Types", "deb"},
            {"URIs", "http://mirror.test/debian"},
            {"Suites", "bookworm-backports"},
            {"Components", "main"},
            {"Signed-By", keyring},
        };
        EXPECT_EQ(box.backports_fields(), expected_source);
    }
}

// Only what is absent, not installed (removed with its configuration kept,
// which dpkg-query answers with exit 0) or older than 25 is asked for.
TEST_F(install_deps, install_deps_installs_only_what_is_missing_or_old) {
    struct Case {
        const char* name;
        Machine machine;
        Names main;      // empty: no main install
        Names backports; // empty: no backports install
    };
    Machine two_absent = all_installed("25.0.7-2~bpo12+1");
    two_absent.packages["cmake"] = std::nullopt;
    two_absent.packages["libsdl2-dev"] = Known{"2.26.5+dfsg-1", "deinstall ok config-files"};
    Machine removed_mesa = all_installed("22.3.6-1+deb12u1");
    removed_mesa.packages[mesa]->status = "deinstall ok config-files";
    const Case cases[] = {
        {"bookworm's mesa", all_installed("22.3.6-1+deb12u1"), {}, {mesa}},
        {"mesa from backports", all_installed("25.0.7-2~bpo12+1"), {}, {}},
        {"a release candidate before 25", all_installed("25~rc1-1~bpo12+1"), {}, {mesa}},
        {"mesa removed, configuration kept", removed_mesa, {}, {mesa}},
        {"cmake never heard of, libsdl2-dev removed", two_absent, {"cmake", "libsdl2-dev"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sandbox box = sandbox(c.machine);
        const Outcome run = box.run({});
        ASSERT_EQ(run.exit_code, 0) << describe(run);
        std::vector<std::string> expected_apt;
        if (!c.main.empty() || !c.backports.empty()) expected_apt.push_back("update");
        if (!c.main.empty()) expected_apt.push_back("install");
        if (!c.backports.empty()) expected_apt.push_back("install");
        EXPECT_EQ(run.apt_subcommands(), expected_apt);
        Names main, backports;
        split_installs(run, main, backports);
        EXPECT_EQ(main, c.main);
        EXPECT_EQ(backports, c.backports);
        // The backports source is written only when something comes from there.
        EXPECT_EQ(fs::exists(box.backports_source()), !c.backports.empty());
    }
}

// The backports source takes the URIs of the machine's own Debian archive,
// never its security archive, and one already there is left as it is.
TEST_F(install_deps, install_deps_backports_source_uses_the_machine_mirror) {
    struct Case {
        const char* name;
        std::optional<std::string> debian_sources;
        std::optional<std::string> sources_list;
        bool present;
        std::string uris; // empty: the file kept as it was
    };
    const std::string security_first = "Types: deb\n"
                                       "URIs: http://security.test/debian-security\n"
                                       "Suites: bookworm-security\n"
                                       "Components: main\n\n"
                                       "Types: deb\n"
                                       "URIs: https://mirror.test/debian\n"
                                       "Suites: bookworm bookworm-updates\n"
                                       "Components: main";
    const std::string one_line = "# deb cdrom:[Debian GNU/Linux 12]/ bookworm main\n"
                                 "deb http://security.test/debian-security bookworm-security main\n"
                                 "deb [arch=amd64 signed-by=" +
                                 keyring +
                                 "] http://mirror.test/debian bookworm main\n"
                                 "deb-src http://mirror.test/debian bookworm main\n";
    const Case cases[] = {
        {"deb822, security stanza first", security_first, std::nullopt, false, "https://mirror.test/debian"},
        {"one-line sources.list with options", std::nullopt, one_line, false, "http://mirror.test/debian"},
        {"deb822 preferred to sources.list", default_debian_sources, "deb http://other.test/debian bookworm main\n",
         false, "http://mirror.test/debian"},
        {"already present", std::nullopt, std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine = all_installed("22.3.6-1+deb12u1");
        machine.debian_sources = c.debian_sources;
        machine.sources_list = c.sources_list;
        machine.backports_source_present = c.present;
        const Sandbox box = sandbox(machine);
        const Outcome run = box.run({});
        ASSERT_EQ(run.exit_code, 0) << describe(run);
        if (c.uris.empty()) {
            EXPECT_EQ(read_file(box.backports_source()), "kept as it was\n");
            EXPECT_TRUE(run.of("tee").empty());
        } else {
            EXPECT_EQ(box.backports_fields()["URIs"], c.uris);
            EXPECT_EQ(box.backports_fields()["Suites"], "bookworm-backports");
        }
        Names main, backports;
        split_installs(run, main, backports);
        EXPECT_EQ(backports, Names{mesa});
    }
}

// A step that fails ends the run non-zero with its name on stderr, and nothing
// after it is tried.
TEST_F(install_deps, install_deps_failing_step_is_named_and_stops_the_run) {
    struct Case {
        const char* name;
        Machine machine;
        std::vector<std::string> args;
        std::string message; // in the stderr line after "install-deps: "
        std::vector<std::string> apt;
    };
    Machine update_fails;
    update_fails.apt_get_fails = "update";
    Machine install_fails;
    install_fails.apt_get_fails = "install";
    Machine no_mirror = all_installed("22.3.6-1+deb12u1");
    no_mirror.debian_sources.reset();
    Machine unwritable = all_installed("22.3.6-1+deb12u1");
    unwritable.sources_dir_present = false;
    unwritable.sources_list = "deb http://mirror.test/debian bookworm main\n";
    Machine broken_database;
    broken_database.dpkg_query_broken = true;
    const Case cases[] = {
        {"apt-get update", update_fails, {}, "apt-get update", {"update"}},
        {"apt-get install", install_fails, {}, "apt-get install", {"update", "install"}},
        {"no mirror", no_mirror, {}, "mirror", {}},
        {"backports source not written", unwritable, {}, "bookworm-backports.sources", {}},
        {"package database unreadable", broken_database, {}, "dpkg-query", {}},
        {"unknown option", Machine{}, {"--bogus"}, "--bogus", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = sandbox(c.machine).run(c.args);
        EXPECT_NE(run.exit_code, 0) << describe(run);
        bool named = false;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            named = named || (line.rfind("install-deps: ", 0) == 0 && line.find(c.message) != std::string::npos);
        }
        EXPECT_TRUE(named) << describe(run);
        EXPECT_EQ(run.apt_subcommands(), c.apt);
    }
}

// Root runs apt-get and tee itself; anyone else goes through sudo, for those
// and for nothing else.
TEST_F(install_deps, install_deps_uses_sudo_only_when_not_root) {
    for (const int uid : {0, 1000}) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        Machine machine;
        machine.uid = uid;
        const Outcome run = sandbox(machine).run({});
        ASSERT_EQ(run.exit_code, 0) << describe(run);
        std::size_t privileged = 0;
        for (std::size_t i = 0; i < run.calls.size(); ++i) {
            const Call& call = run.calls[i];
            if (call.name != "apt-get" && call.name != "tee") continue;
            ++privileged;
            if (uid == 0) continue;
            Call through_sudo{"sudo", {call.name}};
            through_sudo.args.insert(through_sudo.args.end(), call.args.begin(), call.args.end());
            ASSERT_GT(i, 0u);
            EXPECT_EQ(run.calls[i - 1], through_sudo) << call.name;
        }
        EXPECT_EQ(privileged, 4u); // tee, update and two installs
        EXPECT_EQ(run.of("sudo").size(), uid == 0 ? 0u : privileged);
    }
}

} // namespace
