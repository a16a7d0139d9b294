// "Connect" with any text in the port and host entries. The input is the port entry's text,
// then a NUL, then the host entry's text. Either the port takes the typed whole number and
// the entry turns "white", or the port keeps its value, the entry turns "pink" and
// "Not valid port input" is printed; the host is taken without the blanks around it, and the
// handler always ends with "Program: Socket Connected".

#include <cstdint>
#include <string>
#include <vector>

#include "fakes.h"
#include "fuzz_support.h"
#include "output/telegram.h"
#include "ui/presenters.h"

using namespace cvpos;
using namespace cvpos::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = SplitFields(data, size);
  const std::string portText = fields[0];
  const std::string hostText = fields.size() > 1 ? fields[1] : "127.0.0.1";

  testing::TestRig t;
  constexpr int kPreviousPort = 4711;  // not the start-up port, so a reset would show
  Measurement idle;
  TelegramSender sender(t.sched, t.printer, [&idle]() -> const Measurement& { return idle; });
  sender.SetPort(kPreviousPort);
  t.view.texts["entry_port"] = portText;
  t.view.texts["entry_ip"] = hostText;

  Connect_UDP_Click(t.view, sender, t.printer);

  const std::string what = "port entry " + Show(portText);
  std::optional<int> expected = ReferenceWhole(portText);
  if (expected) {
    FUZZ_REQUIRE(sender.port() == *expected, what + " gave port " + std::to_string(sender.port()));
    FUZZ_REQUIRE(t.view.backgrounds["entry_port"] == "white", what);
    FUZZ_REQUIRE(t.lines == std::vector<std::string>{"Program: Socket Connected"}, what);
  } else {
    FUZZ_REQUIRE(sender.port() == kPreviousPort, what + " gave port " + std::to_string(sender.port()));
    FUZZ_REQUIRE(t.view.backgrounds["entry_port"] == "pink", what);
    FUZZ_REQUIRE(
        (t.lines == std::vector<std::string>{"Not valid port input", "Program: Socket Connected"}),
        what);
  }
  const std::string trimmed = Trimmed(hostText);
  FUZZ_REQUIRE(sender.host() == trimmed, "host entry " + Show(hostText) + " gave " + Show(sender.host()));
  return 0;
}
