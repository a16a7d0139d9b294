// The telegram link over real sockets: a receiver bound on 127.0.0.1 gets what SendData sends.

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "fakes.h"
#include "output/combined_output.h"
#include "output/telegram.h"
#include "output/udp_link.h"
#include "output/udp_socket.h"
#include "readings.h"
#include "ui/presenters.h"
#include "udp_receiver.h"

namespace cvpos {
namespace {

using namespace std::chrono_literals;
using testing::MarkerAt;
using testing::MarkerOf;
using testing::Reading;
using testing::TestRig;
using testing::TrackingOf;
using testing::UdpReceiver;

// On a little-endian machine the low byte 7f is stored first, so the bytes in memory read 127, 0,
// 0, 1.
constexpr uint32_t kLoopback = 0x0100007f;  // 127.0.0.1 in network byte order

// A receiver that must stay silent: nothing within a short while.
constexpr int kSilenceMs = 300;

// Joins a real socket and receiver to a scheduler that moves only on Advance: network waits take
// real time, the send period does not. Sender and panel read m through a reference when they run,
// so a test changes what is sent by assigning m. Both are declared after t and m, and so are
// destroyed before them.
class UdpLink : public ::testing::Test {
 protected:
  UdpLink() {
    // Generous timings keep the outcome within the run even on a slow resolver.
    sender.UseSocket(UdpSocket::Create(&UdpSocket::ResolveIPv4, {5000ms, 10000ms}));
    sender.SetDestination("127.0.0.1", rx.port);
    sender.OnReport([this](const UdpSocket::Report& report) { ShowSendReport(t.view, report); });
  }
  // Empty as long as no send with a known outcome has been reported.
  std::string Lamp() { return t.view.fills["Indicator_5_UDP"]; }
  std::string HostEntry() { return t.view.backgrounds["entry_ip"]; }
  // Goes through the entry texts, so the tests cover the parsing of what a user types. The new
  // destination is used from the next send on.
  void Connect(const std::string& host, const std::string& port) {
    t.view.texts["entry_ip"] = host;
    t.view.texts["entry_port"] = port;
    Connect_UDP_Click(t.view, sender, t.printer);
  }

  UdpReceiver rx;
  TestRig t;
  Measurement m;
  TelegramSender sender{t.sched, t.printer, [this]() -> const Measurement& { return m; }};
  PanelPresenter panel{t.sched, t.view, t.printer, [this]() -> const Measurement& { return m; }};
};

TEST_F(UdpLink, IdleSendsZeroByteDatagramEverySecondFromOneLocalPort) {
  sender.SendData();
  auto first = rx.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, "");
  EXPECT_TRUE(t.lines.empty()) << "nothing is printed for an empty datagram";
  EXPECT_EQ(Lamp(), "lime");
  EXPECT_EQ(HostEntry(), "white");
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{1000});
  // The sender keeps one socket for its sends, so the source port a receiver sees stays the same
  // from run to run.
  EXPECT_EQ(first->fromPort, sender.socket()->LocalPort());

  for (int i = 0; i < 3; ++i) {
    t.sched.Advance(1000);
    auto d = rx.Next();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, "");
    EXPECT_EQ(d->fromPort, first->fromPort);
  }
  EXPECT_FALSE(rx.Next(kSilenceMs)) << "one datagram per run";
}

TEST_F(UdpLink, HostNameIsResolvedAndEachModeSendsItsTelegram) {
  sender.SetHost("localhost");
  m = TrackingOf({Reading("MEDIANFLOW", 12, -3, 5, /*warning=*/true, false),
                                  Reading("CSRT", 0, 0, 0, false, /*error=*/true)});
  // With the panel running too, the exact comparison of t.lines shows that the telegram is printed
  // once, by the sender alone.
  panel.Output_control();
  sender.SendData();
  auto d = rx.Next();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, "$TRACKX12.00Y-3.00Z5.00W100E010#");
  EXPECT_EQ(t.lines, std::vector<std::string>{"$TRACKX12.00Y-3.00Z5.00W100E010#"});

  m = MarkerOf(MarkerAt({1.234, -20.5, 85, 178.4, -2.5, 10}, true));
  t.lines.clear();
  t.sched.Advance(1000);
  d = rx.Next();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, "$ARUCOX1.23Y-20.50Z85.00RO178.40PI-2.50YA10.00E0#");
  EXPECT_EQ(t.lines, std::vector<std::string>{d->bytes});
  EXPECT_EQ(Lamp(), "lime");
}

TEST_F(UdpLink, ConnectMovesTheDestinationAtTheNextSend) {
  UdpReceiver other;
  sender.SendData();
  // Takes the first datagram out of the receiver; left there, it would break the silence expected
  // of rx after the move.
  ASSERT_TRUE(rx.Next());
  // Blanks around both entries, as a pasted address brings them.
  Connect("127.0.0.1 ", " " + std::to_string(other.port) + " ");
  EXPECT_EQ(t.view.backgrounds["entry_port"], "white");
  t.sched.Advance(1000);
  EXPECT_TRUE(other.Next());
  EXPECT_FALSE(rx.Next(kSilenceMs));

  // An invalid port keeps the previous destination.
  Connect("127.0.0.1", "54x");
  EXPECT_EQ(t.view.backgrounds["entry_port"], "pink");
  t.sched.Advance(1000);
  EXPECT_TRUE(other.Next());
}

TEST_F(UdpLink, UnresolvableHostFailsEverySecondUntilAValidConnect) {
  // A marker out of view gives a telegram that is not empty, so its printed line can be told apart
  // from the notice about the failed send. The telegram is printed even when it cannot be sent.
  m = MarkerOf(MarkerAt({0, 0, 0, 0, 0, 0}, false));
  const std::string telegram = "$ARUCOX0.00Y0.00Z0.00RO0.00PI0.00YA0.00E1#";

  // Names under .invalid are reserved and never resolve, so the failure does not depend on the
  // network the test runs in.
  Connect("no-such-host.invalid", std::to_string(rx.port));
  t.lines.clear();
  sender.SendData();
  EXPECT_EQ(t.lines,
            (std::vector<std::string>{
                telegram, "Cannot send data UDP: the host no-such-host.invalid cannot be resolved"}));
  EXPECT_EQ(HostEntry(), "pink");
  EXPECT_EQ(Lamp(), "grey");
  // Still failing: the lamp and the entry say so; the line is not told again.
  t.lines.clear();
  t.sched.Advance(1000);
  EXPECT_EQ(t.lines, (std::vector<std::string>{telegram}));
  EXPECT_EQ(Lamp(), "grey");
  EXPECT_FALSE(rx.Next(kSilenceMs));

  Connect("127.0.0.1", std::to_string(rx.port));
  t.lines.clear();
  t.sched.Advance(1000);
  // The two losses are the direct SendData and the run after the first Advance. The telegram line
  // comes before the notice.
  EXPECT_EQ(t.lines, (std::vector<std::string>{
                         telegram, "UDP sends work again; 2 datagrams could not be sent"}));
  EXPECT_EQ(HostEntry(), "white");
  EXPECT_EQ(Lamp(), "lime");
  auto d = rx.Next();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, telegram);
}

TEST_F(UdpLink, PortOutsideRangeFailsInsteadOfWrapping) {
  // rx.port + 65536 would land on rx.port if it were cut to 16 bits.
  bool first = true;
  // Cut to 16 bits, the first and third values would both become rx.port and reach the receiver,
  // -1 would become 65535 and 1 << 30 would become 0.
  for (int port : {rx.port + 65536, -1, -65536 + rx.port, 1 << 30}) {
    Connect("127.0.0.1", std::to_string(port));
    // Connect refuses only text that is not a number, such as 54x. The range is checked at the
    // send, which is why the host entry turns pink there while the port entry stays white.
    EXPECT_EQ(t.view.backgrounds["entry_port"], "white") << "accepted by Connect";
    t.lines.clear();
    sender.SendData();
    // The run of losses is told at its first datagram, with the port.
    if (first) {
      EXPECT_EQ(t.lines, std::vector<std::string>{"Cannot send data UDP: port " +
                                                  std::to_string(port) + " is out of range"});
    } else {
      EXPECT_TRUE(t.lines.empty()) << port;
    }
    first = false;
    EXPECT_EQ(HostEntry(), "pink");
    EXPECT_EQ(Lamp(), "grey");
    EXPECT_FALSE(rx.Next(kSilenceMs)) << port;
    // Asks the socket directly, which shows that the refusal is the socket's own and does not rest
    // on the sender.
    EXPECT_FALSE(sender.socket()->SendTo("127.0.0.1", port, "x")) << port;
  }
  EXPECT_FALSE(rx.Next(kSilenceMs));
}

TEST_F(UdpLink, EmptyHostAndMissingSocketAreFailedSends) {
  sender.SetHost("");
  sender.SendData();
  EXPECT_EQ(Lamp(), "grey");
  EXPECT_FALSE(rx.Next(kSilenceMs));

  sender.SetHost("127.0.0.1");
  // The run of losses belongs to the sender's reporting and not to the socket, so it goes on when
  // the socket is taken away, and no second line is told.
  sender.UseSocket(nullptr);
  t.lines.clear();
  t.sched.Advance(1000);
  EXPECT_TRUE(t.lines.empty()) << "the same run of losses";
  EXPECT_EQ(Lamp(), "grey");
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{1000}) << "the sender goes on";
}

TEST_F(UdpLink, SocketRefusedAtStartIsMadeAtALaterSend) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. Descriptors
  // already open, the receiver's among them, keep working.
  none.rlim_cur = 0;  // no new descriptor at all
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  sender.UseSocket(UdpSocket::Create());
  // The result is stored and checked after the limit is restored. An assertion that returned
  // before that would leave the whole test process unable to open files.
  bool openWithoutDescriptors = sender.socket()->IsOpen();
  sender.SendData();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(openWithoutDescriptors);
  ASSERT_EQ(t.lines.size(), 1u);
  // Only the start of the line is compared, so the reason that follows may vary.
  EXPECT_EQ(t.lines[0].rfind("Cannot send data UDP", 0), 0u) << t.lines[0];
  EXPECT_EQ(Lamp(), "grey");

  t.lines.clear();
  t.sched.Advance(1000);
  // The send itself opened the socket; the test made no new one after the limit was restored.
  EXPECT_TRUE(sender.socket()->IsOpen());
  EXPECT_EQ(t.lines, std::vector<std::string>{"UDP sends work again; 1 datagram could not be sent"});
  EXPECT_EQ(Lamp(), "lime");
  EXPECT_TRUE(rx.Next());
}

TEST_F(UdpLink, NumbersUseADecimalPointUnderACommaLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string the pointer refers to.
  std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the locale must really use a comma";

  m = MarkerOf(MarkerAt({1.234, -20.5, 85, 178.4, -2.5, 10}, false));
  // The port entry also accepts leading blanks and a plus sign.
  Connect("127.0.0.1", "  +" + std::to_string(rx.port));
  panel.Output_control();
  sender.SendData();
  auto d = rx.Next();
  // Restored before the first assertion that can leave the test, so the comma locale does not
  // reach later tests.
  std::setlocale(LC_ALL, saved.c_str());

  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, "$ARUCOX1.23Y-20.50Z85.00RO178.40PI-2.50YA10.00E1#");
  // The status bar shows whole numbers, with halves going to the even one: -20.5 becomes -20 and
  // -2.5 becomes -2.
  EXPECT_EQ(t.view.Text("statusbar_0"),
            "Output: Aruco:  x:  1  y: -20  z: 85\troll: 178  pitch: -2  yaw: 10");
}

// Resolvers the test controls: a name that answers late, one that hangs until released.
// Shared with the socket's resolver thread, which may outlive the test's fixture.
struct ScriptedResolver {
  // The returned function holds its own shared pointer, so the script lives as long as the
  // resolver thread can still call it, even after the fixture is gone.
  static UdpSocket::Resolver Make(std::shared_ptr<ScriptedResolver> self) {
    return [self](const std::string& host) -> std::optional<uint32_t> {
      // Counted before any waiting, so a lookup that hangs shows up in calls at once.
      ++self->calls;
      if (host == "late.test") std::this_thread::sleep_for(self->lateBy);
      if (host == "hung.test") self->release.wait();
      if (host == "late.test" || host == "hung.test" || host == "quick.test") return kLoopback;
      return std::nullopt;
    };
  }
  // Atomic because the resolver thread raises it while the test thread reads it.
  std::atomic<int> calls{0};
  // Not atomic, so a test changes it before the first lookup starts.
  std::chrono::milliseconds lateBy{300};
  std::promise<void> released;
  // Must stay below released, from which it is initialised. Once the promise is set, later waits
  // return at once.
  std::shared_future<void> release = released.get_future().share();
};

class SlowResolver : public UdpLink {
 protected:
  void UseResolver(UdpSocket::Timings timings) {
    sender.UseSocket(UdpSocket::Create(ScriptedResolver::Make(shared), timings));
  }
  // Runs before the base class members are destroyed, so a hung lookup is released before the
  // sender goes. A test that has already released it makes set_value throw, which is ignored here.
  ~SlowResolver() override {
    // Lets a hung resolver thread end.
    try {
      shared->released.set_value();
    } catch (const std::future_error&) {
    }
  }
  std::shared_ptr<ScriptedResolver> shared = std::make_shared<ScriptedResolver>();
  ScriptedResolver& resolver = *shared;
};

TEST_F(SlowResolver, DottedAddressNeedsNoResolverAndNamesAreResolvedAtEachSend) {
  UseResolver({50ms, 1000ms});
  sender.SendData();
  EXPECT_TRUE(rx.Next());
  EXPECT_EQ(resolver.calls, 0);
  sender.SetHost("quick.test");
  for (int i = 1; i <= 3; ++i) {
    t.sched.Advance(1000);
    EXPECT_TRUE(rx.Next());
    // The count rises by one per send: a resolved name is not remembered for the next datagram.
    EXPECT_EQ(resolver.calls, i);
  }
  EXPECT_EQ(Lamp(), "lime");
}

TEST_F(SlowResolver, LateNameIsSentWhenKnownAndReportedAtTheNextRun) {
  // The lookup takes 300 ms, longer than the 20 ms the send waits but well within the 1000 ms
  // after which the datagram would be given up.
  UseResolver({20ms, 1000ms});
  sender.SetHost("late.test");
  sender.SendData();
  EXPECT_EQ(Lamp(), "") << "the outcome is not known yet";
  EXPECT_TRUE(t.lines.empty());
  auto d = rx.Next(5000);
  ASSERT_TRUE(d) << "sent once the name is known";
  EXPECT_EQ(d->bytes, "");

  // The next run shows the late outcome while its own datagram waits for the name.
  t.sched.Advance(1000);
  // This report has no outcome for its own datagram yet; the lime comes from the earlier one it
  // also carries.
  EXPECT_EQ(Lamp(), "lime");
  EXPECT_EQ(HostEntry(), "white");
  EXPECT_TRUE(t.lines.empty());
  EXPECT_TRUE(rx.Next(5000));
}

TEST_F(SlowResolver, HungResolverNeitherHoldsTheCallerNorPilesUpSends) {
  UseResolver({20ms, 1000ms});
  sender.SetHost("hung.test");
  sender.SendData();  // returns although the resolver has not answered
  EXPECT_TRUE(t.lines.empty());

  for (int run = 0; run < 3; ++run) {
    t.lines.clear();
    t.sched.Advance(1000);
    // Every run's datagram is lost; the run of losses is told at its first.
    EXPECT_EQ(t.lines.size(), run == 0 ? 1u : 0u) << run;
    EXPECT_EQ(Lamp(), "grey");
    EXPECT_EQ(HostEntry(), "pink");
  }
  EXPECT_EQ(resolver.calls, 1) << "no second name is queued behind the hung one";

  // A dotted address still goes out at once, and the lost ones are counted.
  sender.SetHost("127.0.0.1");
  t.lines.clear();
  t.sched.Advance(1000);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.lines[0].rfind("UDP sends work again; ", 0), 0u) << t.lines[0];
  EXPECT_EQ(Lamp(), "lime");
  auto d = rx.Next();
  ASSERT_TRUE(d);

  // The given-up datagram never leaves once its name arrives; the next name is resolved.
  resolver.released.set_value();
  EXPECT_FALSE(rx.Next(kSilenceMs));
  sender.SetHost("quick.test");
  // Advance moves only the test clock, while the resolver thread becomes free in real time.
  // Several runs may therefore be needed before a new lookup starts, and the bound of 50 ends the
  // test if none does.
  for (int i = 0; i < 50 && resolver.calls < 2; ++i) {
    t.sched.Advance(1000);
  }
  EXPECT_EQ(resolver.calls, 2);
  EXPECT_EQ(Lamp(), "lime");
}

TEST_F(SlowResolver, DatagramResolvedTooLateIsDropped) {
  // The lookup ends at 200 ms, after the 50 ms limit, while Send returns after waiting about 10
  // ms.
  resolver.lateBy = 200ms;
  UseResolver({10ms, 50ms});
  auto report = sender.socket()->Send("late.test", rx.port, "stale");
  // Checks that the optional is empty, meaning not known yet. A known failure would hold false and
  // make this expectation fail.
  EXPECT_FALSE(report.now);
  // The wait of 500 ms outlasts the 200 ms lookup, so a stale datagram sent on its arrival would
  // still be noticed.
  EXPECT_FALSE(rx.Next(kSilenceMs + 200)) << "its values are older than the next telegram's";
  report = sender.socket()->Send("127.0.0.1", rx.port, "fresh");
  // The fate of a datagram left open is handed over with the next Send, next to that send's own
  // outcome.
  EXPECT_EQ(report.earlier, std::optional<bool>(false));
  EXPECT_EQ(report.now, std::optional<bool>(true));
  auto d = rx.Next();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, "fresh");
}

// A destination that fails every send: told once with the reason, then counted, and told
// again with the count when a datagram goes out.
TEST_F(UdpLink, AFailingDestinationIsToldOnceWithItsReasonAndAgainWhenSendsWork) {
  struct Step {
    std::string host;
    int port;
    // Without a value, the step must produce no line.
    std::optional<std::string> told;
  };
  // Losses form one run until a send succeeds, whatever their reasons. The port 70000 is therefore
  // not told although its reason is new, and the recovery line counts 3: two for the host and one
  // for the port. Port -1 comes after a success, so it starts a new run with its own reason.
  const Step steps[] = {
      {"no-such-host.invalid", rx.port,
       "Cannot send data UDP: the host no-such-host.invalid cannot be resolved"},
      {"no-such-host.invalid", rx.port, std::nullopt},
      {"127.0.0.1", 70000, std::nullopt},
      {"127.0.0.1", rx.port, "UDP sends work again; 3 datagrams could not be sent"},
      {"127.0.0.1", rx.port, std::nullopt},
      {"127.0.0.1", -1, "Cannot send data UDP: port -1 is out of range"},
      {"127.0.0.1", rx.port, "UDP sends work again; 1 datagram could not be sent"},
  };
  // One notice serves all the steps, since it holds the count of the current run between sends.
  UdpLinkNotice notice;
  for (const Step& s : steps) {
    EXPECT_EQ(notice.Take(sender.socket()->Send(s.host, s.port, "x")), s.told)
        << s.host << ":" << s.port;
  }
  // The last send succeeded, which sets the count back to zero.
  EXPECT_EQ(notice.failing(), 0);
}

}  // namespace
}  // namespace cvpos
