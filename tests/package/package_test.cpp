/* Tests of the KUAL extension zip that scripts/package builds, made from this
 * build's own tidewick with --binary and unpacked with unzip: the file list,
 * KUAL's menu.json and config.xml, the launcher (permissions, syntax, the
 * config path, real runs against a stand-in program, the screen-saver veto
 * withdrawn after each), the README a device owner reads, the stripped
 * program and the gate that refuses what the firmware could not load. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

extern char **environ;

namespace
{

const char *const kConfigPath = "/mnt/us/tidewick/tidewick.cfg";
const char *const kDataDir = "/mnt/us/tidewick";
const char *const kExtension = "extensions/tidewick";

struct RunResult {
	int status = -1;  /* exit status; -1 when it did not exit normally */
	std::string text; /* standard output and standard error together */
};

/* Runs argv[0] (searched in PATH) in cwd with the given environment,
 * collecting its output. */
RunResult run(const std::vector<std::string> &args, const std::string &cwd = "",
              const std::vector<std::string> &env = {})
{
	RunResult r;
	std::vector<char *> argv;
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	std::vector<char *> envp;
	for (const auto &e : env)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);

	int out[2];
	if (pipe(out) != 0)
		return r;
	pid_t pid = fork();
	if (pid < 0) {
		close(out[0]);
		close(out[1]);
		return r;
	}
	if (pid == 0) {
		dup2(out[1], STDOUT_FILENO);
		dup2(out[1], STDERR_FILENO);
		close(out[0]);
		close(out[1]);
		if (!cwd.empty() && chdir(cwd.c_str()) != 0)
			_exit(126);
		if (env.empty())
			execvp(argv[0], argv.data());
		else
			execve(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	close(out[1]);
	char buf[4096];
	ssize_t n;
	while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			r.text.append(buf, (size_t)n);
	close(out[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return r;
}

std::string slurp(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const fs::path &path, const std::string &text, fs::perms mode)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	fs::permissions(path, mode);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
	for (size_t at = text.find(from); at != std::string::npos;
	     at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

/* The environment of this process less the named variables. */
std::vector<std::string> environment_without(const std::set<std::string> &names)
{
	std::vector<std::string> env;
	for (char **e = environ; *e; e++) {
		std::string entry = *e;
		if (!names.count(entry.substr(0, entry.find('='))))
			env.push_back(entry);
	}
	return env;
}

/* A parsed XML document, kept as the text of each element by its path from
 * the root ("extension/menus/menu") and the attributes of each element. */
struct XmlDoc {
	std::string root;
	int roots = 0; /* top-level elements seen */
	std::map<std::string, std::string> text;
	std::map<std::string, std::map<std::string, std::string>> attrs;
	std::vector<std::string> open; /* element stack while parsing */
};

std::string joined(const std::vector<std::string> &parts)
{
	std::string path;
	for (const auto &p : parts)
		path += (path.empty() ? "" : "/") + p;
	return path;
}

void xml_start(GMarkupParseContext *, const gchar *name, const gchar **names, const gchar **values,
               gpointer user, GError **)
{
	auto *doc = static_cast<XmlDoc *>(user);
	if (doc->open.empty()) {
		doc->root = name;
		doc->roots++;
	}
	doc->open.push_back(name);
	auto &a = doc->attrs[joined(doc->open)];
	for (size_t i = 0; names[i]; i++)
		a[names[i]] = values[i];
}

void xml_end(GMarkupParseContext *, const gchar *, gpointer user, GError **)
{
	static_cast<XmlDoc *>(user)->open.pop_back();
}

void xml_text(GMarkupParseContext *, const gchar *text, gsize len, gpointer user, GError **)
{
	auto *doc = static_cast<XmlDoc *>(user);
	if (!doc->open.empty())
		doc->text[joined(doc->open)].append(text, len);
}

/* Parses an XML document with GLib's markup parser (well-formedness,
 * matching tags, entities, processing instructions such as the XML
 * declaration) and asks for exactly one root element, which GMarkup itself
 * does not. false with the reason in *error. */
bool parse_xml(const std::string &xml, XmlDoc *doc, std::string *error)
{
	GMarkupParser parser = {xml_start, xml_end, xml_text, nullptr, nullptr};
	GMarkupParseContext *ctx =
	    g_markup_parse_context_new(&parser, (GMarkupParseFlags)0, doc, nullptr);
	GError *err = nullptr;
	bool ok = g_markup_parse_context_parse(ctx, xml.data(), (gssize)xml.size(), &err) &&
	          g_markup_parse_context_end_parse(ctx, &err);
	if (!ok) {
		*error = err ? err->message : "parse failed";
		g_clear_error(&err);
	} else if (doc->roots != 1) {
		*error = std::to_string(doc->roots) + " root elements";
		ok = false;
	}
	g_markup_parse_context_free(ctx);
	return ok;
}

std::string readelf(const std::string &option, const fs::path &file)
{
	RunResult r = run({"readelf", option, "--wide", file.string()});
	EXPECT_EQ(r.status, 0) << r.text;
	return r.text;
}

std::string elf_machine(const fs::path &file)
{
	std::istringstream lines(readelf("-h", file));
	for (std::string line; std::getline(lines, line);)
		if (line.find("Machine:") != std::string::npos)
			return line;
	return "";
}

/* One package per test program: built and unpacked once, then read by the
 * tests below. */
class Package : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		char tmpl[] = "/tmp/tw-package-XXXXXX";
		const char *made = mkdtemp(tmpl);
		ASSERT_NE(made, nullptr);
		dir_ = made;
		zip_ = dir_ / "out" / "tidewick-kual.zip";
		build_ = run({script(), "--binary", TW_TIDEWICK_BINARY, "--stack", TW_STACK_PREFIX,
		              "--output", zip_.string()});
		unzip_ = run({"unzip", "-q", zip_.string(), "-d", (dir_ / "unpacked").string()});
	}
	static void TearDownTestSuite()
	{
		std::error_code ec;
		if (!dir_.empty())
			fs::remove_all(dir_, ec);
	}
	void SetUp() override
	{
		ASSERT_EQ(build_.status, 0) << build_.text;
		ASSERT_EQ(unzip_.status, 0) << unzip_.text;
	}

	static std::string script()
	{
		return std::string(TW_SOURCE_DIR) + "/scripts/package";
	}
	static fs::path ext()
	{
		return dir_ / "unpacked" / kExtension;
	}

	static fs::path dir_;
	static fs::path zip_;
	static RunResult build_;
	static RunResult unzip_;
};

fs::path Package::dir_;
fs::path Package::zip_;
RunResult Package::build_;
RunResult Package::unzip_;

TEST_F(Package, ZipHoldsExactlyTheExtensionFiles)
{
	RunResult list = run({"unzip", "-Z1", zip_.string()});
	ASSERT_EQ(list.status, 0) << list.text;
	std::set<std::string> files;
	std::istringstream lines(list.text);
	for (std::string line; std::getline(lines, line);)
		if (!line.empty() && line.back() != '/')
			files.insert(line);
	const std::string e = kExtension;
	std::set<std::string> expected = {e + "/config.xml",
	                                  e + "/menu.json",
	                                  e + "/README.txt",
	                                  e + "/bin/tidewick.sh",
	                                  e + "/bin/tidewick",
	                                  e + "/etc/ca-certificates.crt",
	                                  e + "/etc/fonts.conf.in",
	                                  e + "/fonts/Symbola_hint.ttf",
	                                  e + "/fonts/DroidSansFallbackFull.ttf",
	                                  e + "/licenses/font-symbola.txt",
	                                  e + "/licenses/font-droid-fallback.txt",
	                                  e + "/licenses/curl.txt",
	                                  e + "/licenses/boringssl.txt",
	                                  e + "/licenses/nghttp2.txt",
	                                  e + "/licenses/brotli.txt",
	                                  e + "/licenses/zlib.txt",
	                                  e + "/licenses/zstd.txt"};
	EXPECT_EQ(files, expected);
}

/* The device build looks for its CA bundle at ../etc/ca-certificates.crt
 * from its own folder (cmake/device.cmake): a bundle of many certificates,
 * each one whole. */
TEST_F(Package, CarriesTheCaBundleWhereTheDeviceBuildLooks)
{
	std::string pem = slurp(ext() / "bin" / ".." / "etc" / "ca-certificates.crt");
	size_t begins = 0;
	size_t ends = 0;
	for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
	     at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
		begins++;
	for (size_t at = pem.find("-----END CERTIFICATE-----"); at != std::string::npos;
	     at = pem.find("-----END CERTIFICATE-----", at + 1))
		ends++;
	EXPECT_GT(begins, 50u);
	EXPECT_EQ(begins, ends);
	std::string device_cmake = slurp(std::string(TW_SOURCE_DIR) + "/cmake/device.cmake");
	EXPECT_NE(device_cmake.find("\"../etc/ca-certificates.crt\""), std::string::npos)
	    << "the device build's bundle path and the package's layout differ";
}

TEST_F(Package, MenuHasATidewickEntryThatRunsTheLauncher)
{
	nlohmann::json menu = nlohmann::json::parse(slurp(ext() / "menu.json"), nullptr, false);
	ASSERT_FALSE(menu.is_discarded()) << "menu.json is not valid JSON";
	ASSERT_TRUE(menu.contains("items") && menu["items"].is_array());
	const nlohmann::json *entry = nullptr;
	for (const auto &item : menu["items"])
		if (item.value("name", "") == "Tidewick")
			entry = &item;
	ASSERT_NE(entry, nullptr) << menu.dump();
	ASSERT_TRUE((*entry)["action"].is_string());
	std::string action = (*entry)["action"];
	EXPECT_EQ(action, "bin/tidewick.sh");
	/* KUAL runs the action relative to the extension's folder. */
	struct stat st;
	ASSERT_EQ(stat((ext() / action).c_str(), &st), 0) << action;
	EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));
	EXPECT_EQ(entry->value("exitmenu", false), true);
}

TEST(PackageXml, ParserRefusesBrokenDocuments)
{
	/* The check below is only as good as the parser behind it. */
	const struct {
		const char *xml;
		bool ok;
	} rows[] = {
	    {"<?xml version=\"1.0\"?><a><b>x</b></a>", true},
	    {"<a><b>x</a></b>", false},
	    {"<a><b>x</b>", false},
	    {"<a>x &bogus; y</a>", false},
	    {"<a/><b/>", false},
	    {"<?xml version=\"1.0\"<a/>", false},
	    {"", false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.xml);
		XmlDoc doc;
		std::string error;
		EXPECT_EQ(parse_xml(row.xml, &doc, &error), row.ok) << error;
	}
}

TEST_F(Package, ConfigXmlIsWellFormedAndPointsAtTheMenu)
{
	std::string xml = slurp(ext() / "config.xml");
	XmlDoc doc;
	std::string error;
	ASSERT_TRUE(parse_xml(xml, &doc, &error)) << error << "\n" << xml;
	EXPECT_EQ(doc.root, "extension");
	const struct {
		const char *path;
		std::string text;
	} rows[] = {
	    {"extension/information/name", "Tidewick"},
	    {"extension/information/id", "tidewick"},
	    {"extension/information/version", TW_PROJECT_VERSION},
	    {"extension/menus/menu", "menu.json"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.path);
		ASSERT_TRUE(doc.text.count(row.path));
		EXPECT_EQ(doc.text[row.path], row.text);
	}
	EXPECT_EQ(doc.attrs["extension/menus/menu"]["type"], "json");
}

TEST_F(Package, LauncherIsAnExecutableShellScriptWithTheDocumentedConfigPath)
{
	fs::path launcher = ext() / "bin" / "tidewick.sh";
	struct stat st;
	ASSERT_EQ(stat(launcher.c_str(), &st), 0);
	EXPECT_TRUE(st.st_mode & S_IXUSR);
	std::string text = slurp(launcher);
	EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
	EXPECT_NE(text.find(kConfigPath), std::string::npos);
	RunResult syntax = run({"sh", "-n", launcher.string()});
	EXPECT_EQ(syntax.status, 0) << syntax.text;
	fs::path program = ext() / "bin" / "tidewick";
	ASSERT_EQ(stat(program.c_str(), &st), 0);
	EXPECT_TRUE(st.st_mode & S_IXUSR);
}

/* The launcher run for real, from an unpacked copy whose data directory is
 * moved under a temporary folder (the only change to the script), with a
 * stand-in program that reports its arguments and exits with 3. */
TEST_F(Package, LauncherCreatesTheDataDirPassesTheConfigPathAndKeepsTwoLogs)
{
	fs::path copy = dir_ / "run" / "extensions" / "tidewick";
	fs::create_directories(copy.parent_path());
	fs::copy(ext(), copy, fs::copy_options::recursive);
	fs::path data = dir_ / "run" / "us" / "tidewick";
	fs::path launcher = copy / "bin" / "tidewick.sh";
	std::string original = slurp(launcher);
	std::string moved = replace_all(original, kDataDir, data.string());
	ASSERT_NE(moved, original);
	ASSERT_EQ(moved.find(kDataDir), std::string::npos);
	write_file(launcher, moved, fs::perms::owner_all);
	write_file(
	    copy / "bin" / "tidewick",
	    "#!/bin/sh\n"
	    "echo \"run $(cat \"$0.runs\" 2>/dev/null) args $# [$1] display [$DISPLAY]\" >&2\n"
	    "echo \"fonts [$FONTCONFIG_FILE]\" >&2\n"
	    "exit 3\n",
	    fs::perms::owner_all);

	/* The device's lipc-set-prop, recording its arguments. */
	fs::path fake_bin = dir_ / "run" / "fake-bin";
	fs::create_directories(fake_bin);
	fs::path lipc_log = dir_ / "run" / "lipc.log";
	write_file(fake_bin / "lipc-set-prop", "#!/bin/sh\necho \"$*\" >>" + lipc_log.string() + "\n",
	           fs::perms::owner_all);
	std::vector<std::string> env = environment_without({"DISPLAY", "PATH"});
	const char *path = getenv("PATH");
	env.push_back("PATH=" + fake_bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
	std::string config = (data / "tidewick.cfg").string();
	fs::path log = data / "tidewick.log";
	for (int n = 1; n <= 3; n++) {
		SCOPED_TRACE("run " + std::to_string(n));
		write_file(copy / "bin" / "tidewick.runs", std::to_string(n), fs::perms::owner_all);
		/* Started from another folder, as KUAL does. */
		RunResult r = run({launcher.string()}, "/", env);
		EXPECT_EQ(r.status, 3) << r.text;
		ASSERT_TRUE(fs::is_directory(data));
		std::string now = slurp(log);
		EXPECT_NE(
		    now.find("run " + std::to_string(n) + " args 1 [" + config + "] display [:0]"),
		    std::string::npos)
		    << now;
		EXPECT_EQ(now.find("run " + std::to_string(n - 1)), std::string::npos) << now;
		EXPECT_NE(now.find("exited with status 3"), std::string::npos) << now;
		/* The veto withdrawn after every run, whatever its status. */
		std::string withdrawn;
		for (int k = 0; k < n; k++)
			withdrawn += "com.lab126.powerd preventScreenSaver 0\n";
		EXPECT_EQ(slurp(lipc_log), withdrawn);
		if (n > 1) {
			std::string before = slurp(data / "tidewick.log.1");
			EXPECT_NE(before.find("run " + std::to_string(n - 1) + " args"),
			          std::string::npos)
			    << before;
			EXPECT_EQ(before.find("run " + std::to_string(n - 2) + " args"),
			          std::string::npos)
			    << before;
		}
	}
	std::set<std::string> kept;
	for (const auto &entry : fs::directory_iterator(data))
		kept.insert(entry.path().filename().string());
	EXPECT_EQ(kept, (std::set<std::string>{"tidewick.log", "tidewick.log.1", "fonts.conf"}));

	/* The program's fontconfig file: the bundled fonts draw what the
	 * system's do not (an emoji, a kanji), and plain text stays the
	 * system's. */
	const std::string conf = (data / "fonts.conf").string();
	EXPECT_NE(slurp(log).find("fonts [" + conf + "]"), std::string::npos) << slurp(log);
	const struct {
		const char *pattern, *file;
	} fonts[] = {{"sans:charset=1f44d", "Symbola_hint.ttf"},
	             {"sans:charset=4eca", "DroidSansFallbackFull.ttf"}};
	std::vector<std::string> fc_env = env;
	fc_env.push_back("FONTCONFIG_FILE=" + conf);
	for (const auto &f : fonts) {
		RunResult r = run({"/usr/bin/fc-match", "-f", "%{file}", f.pattern}, "/", fc_env);
		EXPECT_EQ(r.status, 0) << r.text;
		EXPECT_NE(r.text.find((copy / "fonts" / f.file).string()), std::string::npos)
		    << f.pattern << ": " << r.text;
	}
	RunResult plain = run({"/usr/bin/fc-match", "-f", "%{family}", "sans"}, "/", fc_env);
	EXPECT_EQ(plain.text.find("Symbola"), std::string::npos) << plain.text;

	/* Status 75 ("set up again"): the program is started again at once,
	 * into the same log, until it ends otherwise. */
	write_file(copy / "bin" / "tidewick",
	           "#!/bin/sh\n"
	           "n=$(cat \"$0.again\" 2>/dev/null || echo 0)\n"
	           "echo $((n + 1)) >\"$0.again\"\n"
	           "echo \"again $n\" >&2\n"
	           "[ \"$n\" -lt 1 ] && exit 75\n"
	           "exit 0\n",
	           fs::perms::owner_all);
	RunResult again = run({launcher.string()}, "/", env);
	EXPECT_EQ(again.status, 0) << again.text;
	const std::string runs = slurp(log);
	for (const char *want : {"again 0", "exited with status 75", "again 1", "exited with status 0"})
		EXPECT_NE(runs.find(want), std::string::npos) << want << "\n" << runs;
	EXPECT_EQ(runs.find("again 2"), std::string::npos) << runs;
}

/* What a device owner needs before and while running it, in the file the
 * package carries. */
TEST_F(Package, ReadmeTellsHowToQuitAboutWifiTheWatchdogAndTheModelsThatFit)
{
	std::string readme = slurp(ext() / "README.txt");
	const struct {
		const char *topic;
		const char *text;
	} rows[] = {
	    {"how to quit", "Tap \"quit\""},
	    {"a hung program", "killall tidewick"},
	    {"Wi-Fi", "turn Wi-Fi on"},
	    {"what the watchdog ends", "\"browserd\""},
	    {"and why", "memory"},
	    {"the screen saver", "screen saver is allowed again"},
	    {"the model it fits", "Paperwhite 5"},
	    {"the firmware it needs", "5.16.3 or later"},
	    {"the backend to name", "backend_url=http://<computer>:8080"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.topic);
		EXPECT_NE(readme.find(row.text), std::string::npos);
	}
	EXPECT_EQ(readme.find("192.168."), std::string::npos) << "no LAN address is built in";
}

TEST_F(Package, ProgramIsStrippedAndForTheSameMachine)
{
	fs::path program = ext() / "bin" / "tidewick";
	std::string machine = elf_machine(TW_TIDEWICK_BINARY);
	ASSERT_FALSE(machine.empty());
	EXPECT_EQ(elf_machine(program), machine);
	std::string sections = readelf("-S", program);
	EXPECT_EQ(sections.find(".symtab"), std::string::npos);
	EXPECT_EQ(sections.find(".debug_"), std::string::npos);
	EXPECT_NE(sections.find(".text"), std::string::npos);
	EXPECT_LT(fs::file_size(program), fs::file_size(TW_TIDEWICK_BINARY));
}

TEST_F(Package, BadProgramsAreRefusedAndLeaveAnOldZipAlone)
{
	fs::path text_file = dir_ / "not-a-program";
	write_file(text_file, "#!/bin/sh\necho hello\n", fs::perms::owner_all);
	fs::path output = dir_ / "refused" / "tidewick-kual.zip";
	fs::create_directories(output.parent_path());
	write_file(output, "old zip", fs::perms::owner_read | fs::perms::owner_write);
	/* A host program: an ELF file, but none the firmware loads. */
	const char *const programs[] = {"/nonexistent/tidewick", text_file.c_str(), "/",
	                                "/bin/true"};
	for (const char *program : programs) {
		SCOPED_TRACE(program);
		RunResult r = run({script(), "--binary", program, "--stack", TW_STACK_PREFIX,
		                   "--output", output.string()});
		EXPECT_NE(r.status, 0) << r.text;
		EXPECT_EQ(slurp(output), "old zip");
		EXPECT_FALSE(fs::exists(output.string() + ".partial"));
	}
}

} // namespace
