/*
 * Turns argv into a CommandLine and later lays the given values over the settings. Help is looked
 * for first, then Qt's parser separates options from positional arguments, then each option's text
 * is converted and checked, stopping at the first that cannot be used. Failures travel in cl.error
 * while the fields read before them stay filled, so a caller must look at the error before using
 * the rest. Negative numbers carry a mark through the parser and lose it on the way out.
 */
#include "app/command_line.h"

#include <cmath>
#include <limits>
#include <tuple>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "monitor/monitor.h"
#include "output/output_config.h"
#include "util/numbers.h"

#ifndef CVPOS_VERSION
// Stands in when the build does not define a version; VersionText prints it.
#define CVPOS_VERSION "0.0.0"
#endif

namespace cvpos {

namespace {

// Marks a negative number so that the parser takes it for a plain argument; removed again
// from every value and positional argument the parser hands back.
const QString kNumberMark = QStringLiteral("\x1f");

// Takes a minus followed by digits and points only: "-5" and "-0.5" qualify, while "-1e3" and "-x"
// reach the parser as options. The number of points is not checked, because this only decides how
// the parser sees the text; the number readers judge the value later.
bool IsNegativeNumber(const std::string& s) {
  if (s.size() < 2 || s[0] != '-') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!(s[i] >= '0' && s[i] <= '9') && s[i] != '.') return false;
  }
  return true;
}

// Removes one leading mark and passes other text through unchanged, so callers need not know
// whether a value was marked.
std::string Unmark(const QString& s) {
  QString t = s;
  if (t.startsWith(kNumberMark)) t.remove(0, kNumberMark.size());
  return t.toStdString();
}

// Options of QApplication (and its platform plugins) that it takes out of argv itself; they
// are accepted here so that a GUI run can be refused or answered before the display is opened.
const char* const kQtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger", "title",   "name"};
// Kept apart from the list above because these take no value; registered as value options they
// would swallow the argument that follows.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// One object for each option, used both to register it and to look it up after parsing. The third
// argument names the value, and its presence is what makes an option take one. Descriptions are
// empty because UsageText holds the help.
struct Options {
  QCommandLineOption camera{"camera", "", "SOURCE"};
  QCommandLineOption cameraSize{"camera-size", "", "WxH"};
  QCommandLineOption cameraFps{"camera-fps", "", "N"};
  QCommandLineOption settings{"settings", "", "FILE"};
  QCommandLineOption noSettings{"no-settings"};
  QCommandLineOption headless{"headless"};
  QCommandLineOption mode{"mode", "", "MODE"};
  QCommandLineOption box{"box", "", "X,Y,W,H"};
  QCommandLineOption rate{"rate", "", "HZ"};
  QCommandLineOption measureRate{"measure-rate", "", "HZ"};
  QCommandLineOption log{"log", "", "FILE"};
  QCommandLineOption record{"record", "", "DIR"};
  QCommandLineOption replayFast{"replay-fast"};
  QCommandLineOption host{"host", "", "HOST"};
  QCommandLineOption port{"port", "", "N"};
  QCommandLineOption markerId{"marker-id", "", "N"};
  QCommandLineOption markerSize{"marker-size", "", "CM"};
  QCommandLineOption dictionary{"dictionary", "", "NAME"};
  QCommandLineOption quietTelegrams{"quiet-telegrams"};
  QCommandLineOption precision{"precision"};
  QCommandLineOption poseFilter{"pose-filter"};
  QCommandLineOption fastDetection{"fast-detection"};
  QCommandLineOption calibrationBoard{"calibration-board", "", "KIND"};
  QCommandLineOption charucoSquares{"charuco-squares", "", "WxH"};
  QCommandLineOption charucoSquare{"charuco-square", "", "MM"};
  QCommandLineOption charucoMarker{"charuco-marker", "", "MM"};
  QCommandLineOption charucoDictionary{"charuco-dictionary", "", "NAME"};
  QCommandLineOption checkCalibration{"check-calibration", "", "FOLDER"};
  QCommandLineOption target{"target", "", "TARGET"};
  QCommandLineOption output{"output", "", "KIND=HOST:PORT"};
  QCommandLineOption cameraName{"camera-name", "", "NAME"};
  QCommandLineOption monitor{"monitor", "", "URL"};
  QCommandLineOption printTarget{"print-target", "", "FILE"};
  QCommandLineOption printDpi{"print-dpi", "", "N"};
  QCommandLineOption help{QStringList{"h", "help"}};
  QCommandLineOption version{"version"};
};

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// "640x480": two whole numbers above zero.
bool ParseSize(const std::string& text, int& w, int& h) {
  // Splits at the first x of either case, so "640x480x3" leaves "480x3" to be judged as the
  // height.
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  auto a = ParseWholeNumber(std::string_view(text).substr(0, x));
  auto b = ParseWholeNumber(std::string_view(text).substr(x + 1));
  if (!a || !b || *a <= 0 || *b <= 0) return false;
  // The outputs are written only after both numbers passed, so a refusal leaves the caller's
  // values as they were.
  w = *a;
  h = *b;
  return true;
}

// "X,Y,W,H": a corner not left of or above the picture, and a size above zero.
bool ParseBox(const std::string& text, CommandLineBox& box) {
  int v[4];
  size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', from);
    // Each of the first three numbers must be followed by a comma and the fourth must not. "1,2,3"
    // fails at i = 2, where no comma is found; "1,2,3,4,5" fails at i = 3, where one still is.
    if ((i < 3) != (comma != std::string::npos)) return false;
    auto n = ParseWholeNumber(std::string_view(text).substr(
        from, comma == std::string::npos ? std::string::npos : comma - from));
    if (!n) return false;
    v[i] = *n;
    // On the last round comma is npos and the sum wraps to 0; the loop ends there, so that value
    // is not used.
    from = comma + 1;
  }
  // The frame size is not known here, so a box that reaches past the right or lower edge still
  // passes.
  if (v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0) return false;
  box = {v[0], v[1], v[2], v[3]};
  return true;
}

std::optional<Mode> ParseMode(const std::string& text) {
  // Case does not matter for the mode, unlike the board kind and the dictionary names, which are
  // compared exactly.
  QString t = QString::fromStdString(text).toLower();
  if (t == "idle") return Mode::Idle;
  if (t == "tracking") return Mode::Tracking;
  if (t == "marker") return Mode::Marker;
  return std::nullopt;
}

// The token the operator typed for an option the parser did not know ("--frob", "-x=1").
std::string TypedOption(const std::vector<std::string>& argv, const QString& name) {
  // Qt reports an unknown name without its dashes, so the arguments are searched for the first
  // token with that name. For "--frob=3" the body is "frob" and the result "--frob", without the
  // value.
  const std::string n = name.toStdString();
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Two dashes are tested first, since such a token also begins with one.
    size_t dashes = a.rfind("--", 0) == 0 ? 2 : (a.rfind("-", 0) == 0 ? 1 : 0);
    if (dashes == 0) continue;
    // The position of "=" counts from the start of the token but substr wants a length after the
    // dashes, hence the subtraction: "-x=1" has it at 2, which leaves length 1.
    std::string body = a.substr(
        dashes, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - dashes);
    if (body == n) return a.substr(0, a.find('='));
  }
  // Reached when no token matches the name exactly; the message then shows it with two dashes.
  return "--" + n;
}

// The calibration board's options; false with cl.error set when one cannot be used.
bool ReadCalibrationValues(const QCommandLineParser& p, const Options& o, CommandLine& cl) {
  auto value = [&p](const QCommandLineOption& opt) { return Unmark(p.value(opt)); };
  if (p.isSet(o.calibrationBoard)) {
    std::string kind = value(o.calibrationBoard);
    if (kind != "chessboard" && kind != "charuco") {
      cl.error = "--calibration-board needs chessboard or charuco, not " + Quoted(kind);
      return false;
    }
    cl.calibrationBoard = kind;
  }
  if (p.isSet(o.charucoSquares)) {
    int w = 0, h = 0;
    // The limits are looked at only when ParseSize succeeded, because the chain stops at the first
    // true test. 7x5 passes, 2x5 fails on the width and 5x4 on the even number down.
    if (!ParseSize(value(o.charucoSquares), w, h) || w < 3 || h < 3 || w > 40 || h > 40 ||
        h % 2 == 0) {
      cl.error =
          "--charuco-squares needs squares across and down such as 7x5, 3 to 40 each and "
          "an odd number down, not " +
          Quoted(value(o.charucoSquares));
      return false;
    }
    cl.charucoSquaresX = w;
    cl.charucoSquaresY = h;
  }
  // Both sides follow the same rule, so one loop serves them and writes through the field pointer
  // into cl. Each side is checked on its own; how the two compare is not looked at here.
  for (auto [opt, field, name] :
       {std::tuple{&o.charucoSquare, &cl.charucoSquare, "--charuco-square"},
        std::tuple{&o.charucoMarker, &cl.charucoMarker, "--charuco-marker"}}) {
    if (!p.isSet(*opt)) continue;
    auto mm = ParseRealNumber(value(*opt));
    // The finite test is needed beside the sign test: infinity is above 0, and NaN makes the
    // comparison with 0 false.
    if (!mm || !std::isfinite(*mm) || *mm <= 0.0) {
      cl.error = std::string(name) + " needs a side in mm above 0, not " + Quoted(value(*opt));
      return false;
    }
    *field = *mm;
  }
  if (p.isSet(o.charucoDictionary)) {
    std::string d = value(o.charucoDictionary);
    // This list is separate from the one for --dictionary: it has 4x4_50 and 6x6_250 but not
    // Classic. A name added to one is not accepted by the other.
    if (d != "4x4_50" && d != "4x4_100" && d != "5x5_100" && d != "6x6_250") {
      cl.error = "--charuco-dictionary needs 4x4_50, 4x4_100, 5x5_100 or 6x6_250, not " + Quoted(d);
      return false;
    }
    cl.charucoDictionary = d;
  }
  if (p.isSet(o.checkCalibration)) {
    cl.checkCalibration = value(o.checkCalibration);
    // "--check-calibration=" counts as set for the parser although its value is empty, so the
    // emptiness needs its own test. The other file and folder options do the same.
    if (cl.checkCalibration.empty()) {
      cl.error = "--check-calibration needs a folder of board pictures";
      return false;
    }
  }
  return true;
}

// Reads the values of the options; the first one that cannot be used sets cl.error.
void ReadValues(const QCommandLineParser& p, const Options& o, CommandLine& cl) {
  // For a repeated option the parser hands back the last value, so the last one typed wins. Only
  // --output reads all of its occurrences.
  auto value = [&p](const QCommandLineOption& opt) { return Unmark(p.value(opt)); };
  if (p.isSet(o.camera)) {
    cl.camera = value(o.camera);
    // The camera text is a plain string, so this flag is what tells ApplyCommandLine that the
    // option was given.
    cl.cameraGiven = true;
    if (cl.camera.empty()) {
      cl.error = "--camera needs a source: a device index, a file, a URL, a recording or demo";
      return;
    }
  }
  if (p.isSet(o.cameraSize)) {
    int w = 0, h = 0;
    if (!ParseSize(value(o.cameraSize), w, h)) {
      cl.error = "--camera-size needs a width and height in pixels such as 640x480, not " +
                 Quoted(value(o.cameraSize));
      return;
    }
    cl.cameraWidth = w;
    cl.cameraHeight = h;
  }
  if (p.isSet(o.cameraFps)) {
    auto fps = ParseRealNumber(value(o.cameraFps));
    // The empty result is tested first, because the later tests dereference it.
    if (!fps || !std::isfinite(*fps) || *fps <= 0.0 || *fps > 1000.0) {
      cl.error = "--camera-fps needs pictures a second above 0 and up to 1000, not " +
                 Quoted(value(o.cameraFps));
      return;
    }
    cl.cameraFps = *fps;
  }
  // Read before --settings, because the test for using both together needs it.
  cl.noSettings = p.isSet(o.noSettings);
  if (p.isSet(o.settings)) {
    cl.settingsFile = value(o.settings);
    if (cl.settingsFile.empty()) {
      cl.error = "--settings needs a file name";
      return;
    }
    if (cl.noSettings) {
      cl.error = "--settings and --no-settings cannot be used together";
      return;
    }
  }
  cl.headless = p.isSet(o.headless);
  if (p.isSet(o.mode)) {
    // ParseMode's empty result goes straight into the field, which therefore stays without a mode
    // when the text is refused.
    cl.mode = ParseMode(value(o.mode));
    if (!cl.mode) {
      cl.error = "--mode needs idle, tracking or marker, not " + Quoted(value(o.mode));
      return;
    }
  }
  if (p.isSet(o.box)) {
    CommandLineBox box;
    if (!ParseBox(value(o.box), box)) {
      cl.error = "--box needs X,Y,W,H in frame pixels (whole numbers, W and H above 0), not " +
                 Quoted(value(o.box));
      return;
    }
    cl.box = box;
  }
  if (p.isSet(o.rate)) {
    // NaN fails both comparisons, so it is refused with the rest.
    auto hz = ParseRealNumber(value(o.rate));
    // The word is tested before the number, and its special rate skips the range test, so that
    // constant need not lie between the limits.
    if (value(o.rate) == "measurement") {
      hz = kTelegramRatePerMeasurement;
    } else if (!hz || !(*hz >= kMinRateHz && *hz <= kMaxRateHz)) {
      cl.error = "--rate needs telegrams a second from 0.2 to 100 or measurement, not " +
                 Quoted(value(o.rate));
      return;
    }
    cl.rate = *hz;
  }
  if (p.isSet(o.measureRate)) {
    const std::string text = value(o.measureRate);
    auto hz = ParseRealNumber(text);
    if (text == "camera") {
      // Infinity means every camera frame. The range test below would refuse it, so a typed
      // infinity is an error and only the word gives this value; code that uses the rate must be
      // ready for it.
      hz = std::numeric_limits<double>::infinity();
    } else if (!hz || !(*hz > 0.0 && *hz <= kMaxMeasureRateHz)) {
      cl.error = "--measure-rate needs measurements a second above 0 up to 1000 or camera, not " +
                 Quoted(text);
      return;
    }
    cl.measureRate = *hz;
  }
  if (p.isSet(o.log)) {
    cl.logFile = value(o.log);
    if (cl.logFile.empty()) {
      cl.error = "--log needs a file name";
      return;
    }
  }
  if (p.isSet(o.record)) {
    cl.recordDir = value(o.record);
    if (cl.recordDir.empty()) {
      cl.error = "--record needs a folder";
      return;
    }
  }
  if (p.isSet(o.host)) {
    const std::string host(TrimBlanks(value(o.host)));
    // Blanks at the ends are already gone, so this refuses only blanks inside: " cam1 " gives
    // "cam1", while "cam 1" fails. The message quotes the text as typed.
    if (host.empty() || host.find_first_of(" \t") != std::string::npos) {
      cl.error = "--host needs a host name or address such as 192.168.1.20, not " +
                 Quoted(value(o.host));
      return;
    }
    cl.host = host;
  }
  if (p.isSet(o.port)) {
    auto port = ParseWholeNumber(value(o.port));
    // Ports are 16-bit numbers, so 65535 is the largest, and 0 cannot be a destination.
    if (!port || *port < 1 || *port > 65535) {
      cl.error = "--port needs a whole number from 1 to 65535, not " + Quoted(value(o.port));
      return;
    }
    cl.port = *port;
  }
  if (p.isSet(o.markerId)) {
    auto id = ParseWholeNumber(value(o.markerId));
    // The id is not compared with the number of markers in the dictionary, which is read further
    // down and may come from the settings instead.
    if (!id || *id < 0) {
      cl.error = "--marker-id needs a whole number from 0, not " + Quoted(value(o.markerId));
      return;
    }
    cl.markerId = *id;
  }
  if (p.isSet(o.markerSize)) {
    // As the entry takes it: "15,5" is 15.5.
    auto size = ParseRealWithDecimalComma(value(o.markerSize));
    // A decimal comma is accepted here but not by the ChArUco sides, which go through
    // ParseRealNumber.
    if (!size || !std::isfinite(*size) || !(*size > 0.0)) {
      cl.error = "--marker-size needs the printed marker side in cm, a number above 0, not " +
                 Quoted(value(o.markerSize));
      return;
    }
    cl.markerSize = *size;
  }
  if (p.isSet(o.dictionary)) {
    const std::string d = value(o.dictionary);
    if (d != "4x4_100" && d != "5x5_100" && d != "Classic") {
      cl.error = "--dictionary needs 4x4_100, 5x5_100 or Classic, not " + Quoted(d);
      return;
    }
    cl.dictionary = d;
  }
  cl.quietTelegrams = p.isSet(o.quietTelegrams);
  // The helper has already put its reason into cl.error; going on could let a later option
  // overwrite it.
  if (!ReadCalibrationValues(p, o, cl)) return;
  cl.replayFast = p.isSet(o.replayFast);
  cl.precision = p.isSet(o.precision);
  cl.poseFilter = p.isSet(o.poseFilter);
  cl.fastDetection = p.isSet(o.fastDetection);
  if (p.isSet(o.printTarget)) {
    cl.printTarget = value(o.printTarget);
    if (cl.printTarget.empty()) {
      cl.error = "--print-target needs a file name (FILE.png)";
      return;
    }
  }
  if (p.isSet(o.printDpi)) {
    std::optional<int> dpi = ParseWholeNumber(value(o.printDpi));
    if (!dpi || *dpi < 50 || *dpi > 2400) {
      cl.error =
          "--print-dpi needs dots per inch from 50 to 2400, not " + Quoted(value(o.printDpi));
      return;
    }
    cl.printDpi = *dpi;
  }
  if (p.isSet(o.target)) {
    cl.target = value(o.target);
    // Only emptiness is tested, so a malformed target leaves this function without an error. An
    // empty cl.error does not prove that the target can be used.
    if (cl.target->empty()) {
      cl.error =
          "--target needs a target: single, grid,COLSxROWS,GAP, charuco,COLSxROWS,MARKER "
          "or map,FILE";
      return;
    }
  }
  // The occurrences come in the order typed and are added to cl.outputs in that order; one bad
  // output ends the reading, with those before it already stored.
  for (const QString& spec : p.values(o.output)) {
    std::string why;
    auto keys = SplitOutputSpec(Unmark(spec), &why);
    // A text can split into keys and still describe no output. OutputFromKeys is called only for
    // its verdict, and dropping the keys sends both failures into the branch below, where why
    // holds the reason of the step that failed. The keys themselves are what is stored.
    if (keys && !OutputFromKeys(*keys, &why)) keys.reset();
    if (!keys) {
      cl.error = "--output " + Quoted(Unmark(spec)) + ": " + why;
      return;
    }
    cl.outputs.push_back(*keys);
  }
  if (p.isSet(o.cameraName)) {
    cl.cameraName = value(o.cameraName);
    std::string why = CheckCameraName(*cl.cameraName);
    // CheckCameraName answers with the reason for a refusal, so here an empty text is the good
    // result.
    if (!why.empty()) {
      cl.error = "--camera-name " + Quoted(*cl.cameraName) + ": " + why;
      return;
    }
  }
  if (p.isSet(o.monitor)) {
    cl.monitor = value(o.monitor);
    std::string why;
    // The address is parsed only to refuse a bad one early; cl keeps the text.
    if (!ParseMonitorUrl(cl.monitor, &why)) {
      cl.error = "--monitor " + Quoted(cl.monitor) + ": " + why;
      return;
    }
  }
  // Read last, so an unusable option elsewhere returns with its error before the version request
  // is noted.
  cl.version = p.isSet(o.version);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  CommandLine cl;
  // The first entry is filled even for an empty argv, so args[0] can be read without a test and
  // positional arguments start at index 1.
  cl.args.push_back(argv.empty() ? std::string("cvpos") : argv[0]);
  for (size_t i = 1; i < argv.size(); ++i) {
    // Help wins over everything else because it is looked for before parsing: "--frob -h" gives
    // the help, not an unknown option. It also matches where the token was meant as another
    // option's value, and args then holds only the program name.
    if (argv[i] == "-h" || argv[i] == "--h" || argv[i] == "--help") {
      cl.help = true;
      return cl;
    }
  }

  Options o;
  QCommandLineParser p;
  // "-platform" as Qt writes its options; "-h" is the same as "--h".
  p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // A new member of Options must be added here as well, or the parser reports it as unknown.
  p.addOptions({o.camera, o.cameraSize, o.cameraFps, o.settings, o.noSettings, o.headless, o.mode,
                o.box, o.rate, o.measureRate, o.log, o.record, o.replayFast, o.host, o.port,
                o.markerId, o.markerSize, o.dictionary, o.quietTelegrams, o.precision,
                o.poseFilter, o.fastDetection, o.calibrationBoard, o.charucoSquares,
                o.charucoSquare, o.charucoMarker, o.charucoDictionary, o.checkCalibration,
                o.target, o.output, o.cameraName, o.monitor, o.printTarget, o.printDpi, o.help,
                o.version});
  for (const char* name : kQtValueOptions) {
    // The value name makes the parser consume the next argument. Without it the second word of
    // "-style fusion" would become a positional argument and be taken for the calibration's
    // picture folder.
    QCommandLineOption opt(name, "", "VALUE");
    opt.setFlags(QCommandLineOption::HiddenFromHelp);
    p.addOption(opt);
  }
  for (const char* name : kQtFlagOptions) {
    QCommandLineOption opt(name);
    opt.setFlags(QCommandLineOption::HiddenFromHelp);
    p.addOption(opt);
  }

  QStringList list;
  // The parser treats the first entry as the program name and skips it; without it the first real
  // argument would be lost.
  list << QString::fromStdString(cl.args[0]);
  for (size_t i = 1; i < argv.size(); ++i) {
    QString a = QString::fromStdString(argv[i]);
    // Unmarked, a positional "-5" would be read as an option called 5. The mark also lands on
    // option values: in "--marker-id -3" the value travels marked, Unmark restores "-3", and the
    // range test then refuses it with the text as typed.
    list << (IsNegativeNumber(argv[i]) ? kNumberMark + a : a);
  }
  // parse() only reports failure, whereas process() would print a message and end the program
  // itself.
  if (!p.parse(list)) {
    const QStringList unknown = p.unknownOptionNames();
    // With several unknown options only the first is named. Other failures, such as a missing
    // value, use Qt's own text.
    cl.error = unknown.isEmpty() ? p.errorText().toStdString()
                                 : "unknown option " + TypedOption(argv, unknown.first());
    return cl;
  }
  // Neither the number of positional arguments nor their values are checked here.
  for (const QString& a : p.positionalArguments()) cl.args.push_back(Unmark(a));
  ReadValues(p, o, cl);
  return cl;
}

// Written by hand and not built from Options, so a new option or a changed range or default must
// be carried over to this text too.
std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [OPTIONS] [FOLDER ENDING ROWS COLUMNS ITERATIONS]\n"
         "\n"
         "Computer vision position estimation: tracks an object or an ArUco marker in the\n"
         "camera picture and sends the position as a UDP telegram (once a second by default).\n"
         "\n"
         "Camera:\n"
         "  --camera SOURCE      what to read pictures from (default: camera device 0):\n"
         "                       a device index (0, 1, ...), a video file, an image sequence\n"
         "                       such as frames/img_%04d.png, a stream URL, a folder made\n"
         "                       by --record, or 'demo' for the built-in demo scene\n"
         "  --camera-size WxH    picture size to ask the camera for, e.g. 1280x720\n"
         "  --camera-fps N       frame rate to ask the camera for\n"
         "  --record DIR         record every camera picture (PNG) into DIR\n"
         "  --replay-fast        replay a recording as fast as possible, not at its pace\n"
         "\n"
         "Settings:\n"
         "  --settings FILE      read the settings from FILE instead of ./cvpos.ini\n"
         "  --no-settings        use the defaults; read and write no settings file\n"
         "\n"
         "Measurement and output:\n"
         "  --headless           run without a window (for services and scripts)\n"
         "  --mode MODE          start in idle, tracking or marker mode\n"
         "  --box X,Y,W,H        the region the trackers start on, in frame pixels\n"
         "  --rate HZ            telegrams a second, 0.2 to 100 (default 1), or\n"
         "                       'measurement' for one telegram per new measurement\n"
         "  --measure-rate HZ    measurements a second (default: tracking 10, marker 25),\n"
         "                       or 'camera' to measure every camera frame\n"
         "  --log FILE.csv       append one row per measurement to FILE.csv\n"
         "  --host HOST          send the telegrams to HOST (default localhost)\n"
         "  --port N             send the telegrams to port N (default 5433)\n"
         "  --quiet-telegrams    send the telegrams but do not print them (services)\n"
         "  --marker-id N        the marker to follow (default 1)\n"
         "  --marker-size CM     its printed side in cm (default 10; 15,5 or 15.5)\n"
         "  --dictionary NAME    4x4_100 (default), 5x5_100 or Classic\n"
         "  --precision          precise marker corners (slower)\n"
         "  --pose-filter        smooth the marker pose (One-Euro filter)\n"
         "  --fast-detection     look for the marker near its last place first\n"
         "  --target TARGET      what marker mode measures against: single (default),\n"
         "                       grid,COLSxROWS,GAP, charuco,COLSxROWS,MARKER or map,FILE\n"
         "  --print-target FILE.png  write the configured target (marker or board) at its\n"
         "                       true size as a picture to print, and exit\n"
         "  --print-dpi N        the resolution of that picture (default 300)\n"
         "\n"
         "Calibration:\n"
         "  --calibration-board KIND   chessboard (default) or charuco\n"
         "  --charuco-squares WxH      ChArUco squares across and down (7x5; odd down)\n"
         "  --charuco-square MM        ChArUco square side (30)\n"
         "  --charuco-marker MM        ChArUco marker side (22)\n"
         "  --charuco-dictionary NAME  4x4_50, 4x4_100 (default), 5x5_100 or 6x6_250\n"
         "  --check-calibration FOLDER check the calibration on the board pictures in\n"
         "                             FOLDER and exit: 0 still matches, 1 drifted,\n"
         "                             2 cannot tell\n"
         "\n"
         "Outputs besides the telegram (see docs/outputs.md):\n"
         "  --output KIND=HOST:PORT[,key=value...]\n"
         "                       json, osc, mavlink or mqtt; repeatable, e.g.\n"
         "                       --output json=127.0.0.1:6000,rate=measurement\n"
         "  --camera-name NAME   the camera's name in every output (default: host name)\n"
         "  --monitor mqtt://HOST:PORT[/PREFIX]\n"
         "                       show every camera publishing to the broker instead of\n"
         "                       measuring (in the terminal with --headless)\n"
         "\n"
         "  --version            print the version and exit\n"
         "  -h, --h, --help      print this text and exit\n"
         "\n"
         "The five positional arguments override the calibration defaults, read at each\n"
         "calibration run: picture folder (./Cal_Images), file ending (jpg), rows (9) and\n"
         "columns (6) of inner chessboard corners, and the refinement iterations (33).\n"
         "\n"
         "Run it in a folder that holds Calibration/, Cal_Images/ and favicon.ico.\n"
         "Without a display, use --headless.\n";
}

std::string SettingsPath(const CommandLine& cl) {
  // An empty path means that no settings file is used. This test comes first, so --no-settings
  // wins even if a file name is present.
  if (cl.noSettings) return "";
  return cl.settingsFile.empty() ? std::string(kDefaultSettingsFile) : cl.settingsFile;
}

// Call this after the settings file has been read, or the file's values would replace the
// operator's. Options that were not given leave their settings alone. No value is checked again,
// so cl must have come through ParseCommandLine without an error.
void ApplyCommandLine(const CommandLine& cl, AppSettings& settings) {
  if (cl.cameraGiven) settings.cameraSource = cl.camera;
  // Width and height are taken as a pair, so a size from the command line is not mixed with one
  // from the settings.
  if (cl.cameraWidth && cl.cameraHeight) {
    settings.cameraWidth = *cl.cameraWidth;
    settings.cameraHeight = *cl.cameraHeight;
  }
  if (cl.cameraFps) settings.cameraFps = *cl.cameraFps;
  if (cl.rate) settings.telegramRate = *cl.rate;
  if (cl.host) settings.host = *cl.host;
  if (cl.port) settings.port = *cl.port;
  if (cl.markerId) settings.markerId = *cl.markerId;
  if (cl.markerSize) settings.markerSize = *cl.markerSize;
  if (cl.dictionary) settings.markerDictionary = *cl.dictionary;
  // This flag and the three marker flags below can only switch something on: a setting that is
  // already true stays true, since leaving out an option says nothing.
  settings.quietTelegrams = settings.quietTelegrams || cl.quietTelegrams;
  if (cl.measureRate) settings.measureRate = *cl.measureRate;
  settings.precision = settings.precision || cl.precision;
  settings.poseFilter = settings.poseFilter || cl.poseFilter;
  settings.fastDetection = settings.fastDetection || cl.fastDetection;
  // Outputs on the command line replace the whole list from the settings; the two are not merged.
  if (!cl.outputs.empty()) settings.outputs = cl.outputs;
  if (cl.cameraName) settings.cameraName = *cl.cameraName;
  if (cl.target) settings.markerTarget = *cl.target;
  if (cl.calibrationBoard) settings.calibrationBoard = *cl.calibrationBoard;
  if (cl.charucoSquaresX && cl.charucoSquaresY) {
    settings.charucoSquaresX = *cl.charucoSquaresX;
    settings.charucoSquaresY = *cl.charucoSquaresY;
  }
  if (cl.charucoSquare) settings.charucoSquare = *cl.charucoSquare;
  if (cl.charucoMarker) settings.charucoMarker = *cl.charucoMarker;
  if (cl.charucoDictionary) settings.charucoDictionary = *cl.charucoDictionary;
}

bool GivesPanelValues(const CommandLine& cl) {
  // Tests whether the options were given, not their values, so --marker-id 0 counts.
  return cl.host || cl.port || cl.markerId || cl.markerSize || cl.dictionary;
}

std::string VersionText() {
  return std::string("cvpos ") + CVPOS_VERSION;
}

}  // namespace cvpos
