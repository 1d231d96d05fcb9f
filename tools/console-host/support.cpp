/*
 * Collects the diagnostics of a host folder into one zip and reports what went in and what was
 * left out. RunSupport takes the current folder first, then passes the configuration, the logs,
 * each user's files and the newest journal through a Bundle, which scrubs text and notes what it
 * skips. The library's identity and the captured output of the check follow. The check runs after
 * the folder's files are packed, because its log-in may write to them. The manifest comes last, as
 * it is built from the lists the Bundle has gathered by then.
 */
#include "support.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console.h"
#include "host_os.h"
#include "library_loader.h"
#include "orva_version.h"
#include "text.h"
#include "zip_writer.h"

namespace console {

namespace {

// Binary mode keeps line endings and sizes as they are on disk. An empty file counts as read;
// false means that the file could not be opened, and *bytes is then unchanged.
bool ReadWhole(const std::string& path, std::string* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string Lower(std::string s)
{
    // Without the cast, bytes from 0x80 up could reach tolower as negative values, which is
    // undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A key or a tag that holds a password, by its name: "password", "pwd", "pass...", or 密码 in
// GB2312 or UTF-8.
bool SecretName(const std::string& name)
{
    // Only the Latin words are looked for in the lowered copy; the Chinese byte sequences are
    // looked for in the original, since tolower works on single bytes and might alter them.
    const std::string n = Lower(name);
    return n.find("pass") != std::string::npos || n.find("pwd") != std::string::npos ||
           name.find("\xC3\xDC\xC2\xEB") != std::string::npos || name.find("\xE5\xAF\x86\xE7\xA0\x81") != std::string::npos;
}

// A text file as it goes into the bundle: the value of every INI key and every tag named for a
// password taken out, and the password given to the console wherever it stands.
std::string Scrubbed(const std::string& text, const std::string& password)
{
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Each line keeps its newline, so lines that need no change are copied byte for byte.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? text.size() : end + 1;
        const std::size_t eq = line.find('=');
        // A line with '<' is taken as markup, where '=' may belong to an attribute, and is left to
        // the tag loop below.
        if (eq != std::string::npos && line.find('<') == std::string::npos && SecretName(line.substr(0, eq))) {
            const bool crlf = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
            // Puts back the line's own ending: "Password=abc\r\n" becomes
            // "Password=(removed)\r\n", and a last line without a newline stays without one.
            line = line.substr(0, eq + 1) + "(removed)" + (crlf ? "\r\n" : line.back() == '\n' ? "\n" : "");
        }
        // <TAG>value</TAG> with a secret tag name.
        for (std::size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
            const std::size_t close = line.find('>', at);
            if (close == std::string::npos) break;
            const std::string tag = line.substr(at + 1, close - at - 1);
            // Closing tags are passed over, because what follows them is not their value.
            if (tag.empty() || tag[0] == '/' || !SecretName(tag)) continue;
            const std::size_t valueEnd = line.find('<', close);
            // In "<PASSWORD>abc</PASSWORD>" close is 9 and valueEnd 13, so the 3 characters from
            // position 10 are replaced.
            line.replace(close + 1, (valueEnd == std::string::npos ? line.size() : valueEnd) - close - 1, "(removed)");
        }
        out += line;
    }
    if (!password.empty())
        for (std::size_t at; (at = out.find(password)) != std::string::npos;) out.replace(at, password.size(), "(removed)");
    return out;
}

// Accepts both separators on each platform; a bare file name gives ".", the current folder.
std::string Folder(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The journal reader beside the console, or where the build puts it.
std::string JournalReader()
{
#if defined(_WIN32)
    const char* name = "orva-journal.exe";
#else
    const char* name = "orva-journal";
#endif
    const std::string here = Folder(ProgramPath());
    const std::string sep(1, kPathSeparator);
    // The first candidate that opens wins. An empty result means there is no reader, and
    // RunSupport then notes the missing reading and goes on.
    for (const std::string& candidate : {here + sep + name, here + sep + ".." + sep + "journal-reader" + sep + name}) {
        std::ifstream probe(candidate, std::ios::binary);
        if (probe) return candidate;
    }
    return "";
}

// Gathers the zip together with the two lists that the manifest and the closing report are made
// from. The password has to be set before the first File(), which uses it to scrub or to reject.
struct Bundle {
    ZipWriter zip;
    std::vector<std::string> packed, skipped;
    std::string password;

    // Stores the bytes as given, so scrubbing is up to the caller; the size noted is the one
    // packed, which may differ from the file's on disk.
    void Add(const std::string& name, const std::string& bytes)
    {
        zip.Add(name, bytes);
        packed.push_back(name + " (" + std::to_string(bytes.size()) + " bytes)");
    }
    // A file of the host folder: text is scrubbed; a binary file that holds the password stays out.
    void File(const std::string& name, const std::string& path, bool text, const std::string& missing)
    {
        std::string bytes;
        if (!ReadWhole(path, &bytes)) {
            // An empty missing text marks a file whose absence is normal, and it is then not
            // reported.
            if (!missing.empty()) skipped.push_back(name + ": " + missing);
            return;
        }
        if (text) {
            Add(name, Scrubbed(bytes, password));
        } else if (!password.empty() && bytes.find(password) != std::string::npos) {
            // Replacing bytes inside a binary file could shift or damage its records, so the whole
            // file is left out and the reason noted.
            skipped.push_back(name + ": it holds the password, so it stays out");
        } else {
            Add(name, bytes);
        }
    }
};

}  // namespace

// Returns kDone once the zip is written, even when the check found trouble (its status is in the
// manifest and the JSON object), and kNoSession when the zip cannot be written.
int RunSupport(const SupportOptions& o)
{
    const std::string sep(1, kPathSeparator);
    const std::string dir = o.check.hostDir;
    // The check's log-in runs in the host's bin folder: names given relative to where the console
    // started are fixed first.
    const std::string start = CurrentFolder();
    const std::string cfg = dir + sep + "CFG", bin = dir + sep + "bin";
    Bundle b;
    b.password = o.check.password;

    b.File("CFG/Consign.ini", cfg + sep + "Consign.ini", true, "not there");
    b.File("CFG/user.ini", cfg + sep + "user.ini", true, "not there (no log-in has run in this folder)");
    b.File("bin/Log/HttpTradeLog.txt", bin + sep + "Log" + sep + "HttpTradeLog.txt", true,
           "not there (the library writes it only when the bin\\Log folder exists)");

    // Every user folder the library made: the state files, the summary and statement, and the
    // journal of the latest day with the reader's reading of it.
    const std::string reader = JournalReader();
    for (const FolderEntry& user : ListFolder(cfg)) {
        if (!user.folder) continue;
        const std::string home = cfg + sep + user.name, u = user.name;
        std::string marker;
        // A folder counts as a user's when either state file can be read; other folders under CFG
        // are passed over. The content read here is not used.
        if (!ReadWhole(home + sep + "FilesCop.ied", &marker) && !ReadWhole(home + sep + "veldodr.ini", &marker)) continue;
        for (const char* f : {"FilesCop.ied", "veldodr.ini", "veldodr1.ini", "veldooc.ini", "veldtrd.ini"})
            b.File("CFG/" + u + "/" + f, home + sep + f, true, "");
        b.File("bin/" + u + ".txt", bin + sep + u + ".txt", true, "");
        b.File("bin/" + u + "Account.txt", bin + sep + u + "Account.txt", true, "");
        std::string day;
        for (const FolderEntry& f : ListFolder(home + sep + "tradelog")) {
            // The day is what stands before "tradeodr.", and the greatest one in text order is
            // kept. A name with nothing before it never exceeds the empty start value and is
            // ignored.
            const std::size_t at = f.name.find("tradeodr.");
            if (!f.folder && at != std::string::npos && f.name.substr(0, at) > day) day = f.name.substr(0, at);
        }
        if (day.empty()) {
            b.skipped.push_back("CFG/" + u + "/tradelog: no journal");
            continue;
        }
        // The stem shared by the text and the binary journal of that day.
        const std::string log = home + sep + "tradelog" + sep + day + "tradeodr";
        b.File("CFG/" + u + "/tradelog/" + day + "tradeodr.txt", log + ".txt", true, "not there");
        b.File("CFG/" + u + "/tradelog/" + day + "tradeodr.dat", log + ".dat", false, "not there");
        if (reader.empty()) {
            b.skipped.push_back("journal/" + u + "-" + day + ".txt: no orva-journal beside the console to read the journal back");
            continue;
        }
        // The reader works on the original files, not on the scrubbed copies, so its output is
        // scrubbed before it is packed.
        std::vector<std::string> args = {reader, "--config", cfg + sep + "Consign.ini"};
        for (const char* ext : {".txt", ".dat"}) {
            // Only the journals that can be opened are named to the reader, as either may be
            // missing.
            std::ifstream there(log + ext, std::ios::binary);
            if (there) args.push_back(log + ext);
        }
        std::string text;
        int status = 0;
        // The return value tells whether the program started. Its exit status is not looked at, so
        // what it printed is packed even after an error.
        if (RunProgram(args, &text, &status))
            b.Add("journal/" + u + "-" + day + ".txt", Scrubbed(text, b.password));
        else
            b.skipped.push_back("journal/" + u + "-" + day + ".txt: " + reader + " did not start");
    }

    // The library's identity.
    std::string library = "library: " + (o.check.library.empty() ? std::string("(not given: --library PATH)") : o.check.library) + "\n";
    if (!o.check.library.empty()) {
        std::string why;
        // Binding is tried only once the library is open, and the calls below go through the
        // function table it fills. Either failure becomes a line in library.txt and does not stop
        // the bundle.
        if (OpenLibrary(o.check.library, &why) && BindLibrary(g_session.lib)) {
            char name[16] = {};
            g_session.lib.GetNameOfTradeSystem(name);
            library += "trading system: " + ToUtf8(name) + "\ninterface version: " +
                       std::to_string(g_session.lib.GetTraderDllVersion()) + "\nfile: " + LibraryFile() + "\n" +
                       LibraryVersion() + "\n";
        } else {
            library += "cannot load it: " + why + "\n";
        }
    }
    b.Add("library.txt", library);

    // The check, as --check prints it (with credentials, its log-in gives the server's time).
    std::string check;
    // Plain text without times is forced for the check, so check.txt looks the same whatever
    // --json and --timestamps say.
    const OutputMode saved = g_output;
    g_output.json = false;
    g_output.timestamps = false;
    g_output.capture = &check;
    const CheckOutcome outcome = RunCheck(o.check);
    // Restored as soon as the check returns: capture points to the local string, and the report
    // below has to reach standard output again.
    g_output = saved;
    b.Add("check.txt", Scrubbed(check, b.password));

    // Read right after the check, so that it lies close to the server time obtained there and the
    // two clocks can be compared; the JSON object repeats the same value.
    const std::string machine = WallClock();
    std::string manifest = "orva-console support bundle\n";
    manifest += "made by: " + std::string(kName) + " " + ORVA_VERSION_LINE + "\n";
    manifest += "host folder: " + dir + "\n";
    manifest += "machine clock: " + machine + " (local), " + UtcClock() + "\n";
    // Shows the server's time if the check got one; otherwise the absence or presence of a user
    // name decides between "not asked" and "not known".
    manifest += "server time: " +
                (outcome.serverTime.empty() ? std::string(o.check.user.empty() ? "not asked (no --user and --password)"
                                                                               : "not known (the log-in failed)")
                                            : outcome.serverTime) + "\n";
    manifest += "check status: " + std::to_string(outcome.status) + "\n\nfiles:\n";
    for (const std::string& p : b.packed) manifest += "  " + p + "\n";
    // The manifest names itself by hand, because it goes straight into the zip and so never enters
    // the packed list.
    manifest += "  manifest.txt\n";
    if (!b.skipped.empty()) {
        manifest += "\nleft out:\n";
        for (const std::string& s : b.skipped) manifest += "  " + s + "\n";
    }
    manifest += "\nNo password is packed: the values of keys and tags named for a password are removed,\n"
                "and the password given to the console is removed wherever it stands.\n";
    b.zip.Add("manifest.txt", Scrubbed(manifest, b.password));

    std::string output = o.output;
    if (output.empty()) {
        const LocalTime t = Now();
        char name[64];
        // Zero-padded fields from the year down to the second make the default names sort by time.
        std::snprintf(name, sizeof name, "orva-support-%04d%02d%02d-%02d%02d%02d.zip", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        output = name;
    }
    // Joined to the folder the console was started in, since the check may have changed the
    // current one.
    if (!IsAbsolute(output)) output = start + sep + output;
    const LocalTime t = Now();
    const std::string archive = b.zip.Archive(t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::ofstream out(output, std::ios::binary);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    // Closed before the test, because buffered data may fail only when flushed. The same test
    // catches a file that did not open, as writing to a failed stream does nothing.
    out.close();
    if (!out) {
        Message("cannot write " + output);
        return kNoSession;
    }
    orvatool::JsonArray files, left;
    for (const std::string& p : b.packed) {
        // Text() is silent in JSON mode, so one loop serves both the printed lines and the array
        // for the object below.
        Text("packed " + p);
        files.Text(p);
    }
    Text("packed manifest.txt");
    files.Text("manifest.txt");
    for (const std::string& s : b.skipped) {
        Text("left out " + s);
        left.Text(s);
    }
    Text("wrote " + output + ": " + std::to_string(b.zip.Count()) + " files, no password among them");
    if (g_output.json)
        PrintJson(Json().Text("type", "support").Text("file", output).Array("packed", files).Array("left_out", left)
                      .Int("check_status", outcome.status).Text("server_time", outcome.serverTime).Text("machine_time", machine));
    return kDone;
}

}  // namespace console
