#include "kestreld/line_queue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel::hub {
namespace {

// A decision as a short line, so that a test says what the hub is to do in order.
std::string Said(const Decision& decision) {
  struct Text {
    std::string operator()(const GrantLine& d) const { return "grant " + Id(d.Client); }
    std::string operator()(const StartCommand& d) const {
      return "start " + d.Request.Source + " session " + std::to_string(d.Session);
    }
    std::string operator()(const TellWaiting& d) const {
      return "waiting " + Id(d.Client) + " behind " + (d.Holder ? Id(*d.Holder) : "the hub");
    }
    std::string operator()(const RefuseClient& d) const {
      return "refuse " + Id(d.Client) + " " + std::to_string(d.Code) + " " + d.Message;
    }
    std::string operator()(const AnswerExchange& d) const { return "answer " + Id(d.Client); }
    std::string operator()(const CommandEnded& d) const {
      static const char* const results[] = {"Done", "QueueFull", "DeviceGone", "NotAcknowledged"};
      const std::string who = std::holds_alternative<ClientCommand>(d.Command)
                                  ? Id(std::get<ClientCommand>(d.Command).Client)
                                  : "hub " + std::get<HubCommand>(d.Command).Request.Source;
      return "ended " + who + " " + results[static_cast<int>(d.Result)];
    }
    std::string operator()(const SessionEnded& d) const { return "ended session " + Id(d.Client); }
    static std::string Id(ClientId id) { return "#" + std::to_string(id); }
  };
  return std::visit(Text{}, decision);
}

std::vector<std::string> Said(const Decisions& decisions) {
  std::vector<std::string> lines;
  for (const Decision& d : decisions) lines.push_back(Said(d));
  return lines;
}

using Lines = std::vector<std::string>;

CommandRequest Request(const std::string& source) {
  CommandRequest request;
  request.House = 2;
  request.Units = 0x2000;
  request.Function = FunctionOn;
  request.Source = source;
  return request;
}

HubCommand Bridge(const std::string& source) {
  return HubCommand{Request(source), nullptr};
}

LineQueue Up() {
  LineQueue queue("not opened yet");
  EXPECT_TRUE(queue.DeviceUp().empty());
  return queue;
}

TEST(LineQueue, RunsAndCommandsGetTheLineInTheOrderTheyAsked) {
  LineQueue queue = Up();
  EXPECT_EQ(Said(queue.AskSession(1)), Lines{"grant #1"});
  EXPECT_EQ(Said(queue.AskSession(2)), Lines{"waiting #2 behind #1"});
  // Each who waits is told again when another joins.
  EXPECT_EQ(Said(queue.AskCommand(ClientCommand{3, Request("kestrel")})),
            (Lines{"waiting #2 behind #1", "waiting #3 behind #1"}));
  EXPECT_EQ(Said(queue.AskCommand(Bridge("mqtt"))),
            (Lines{"waiting #2 behind #1", "waiting #3 behind #1"}));
  queue.ExchangeBegins();
  EXPECT_EQ(Said(queue.ExchangeDone(true)), Lines{"answer #1"});
  EXPECT_EQ(Said(queue.Left(1)), (Lines{"ended session #1", "grant #2", "waiting #3 behind #2"}));
  EXPECT_EQ(Said(queue.Left(2)), (Lines{"ended session #2", "start kestrel session 3"}));
  EXPECT_TRUE(queue.Busy());
  // A command that ends hands the line on; the hub's own command holds it in its turn.
  EXPECT_EQ(Said(queue.ExchangeDone(true)), (Lines{"ended #3 Done", "start mqtt session 4"}));
  EXPECT_EQ(Said(queue.AskSession(5)), Lines{"waiting #5 behind the hub"});
  EXPECT_EQ(Said(queue.ExchangeDone(false)), (Lines{"ended hub mqtt NotAcknowledged", "grant #5"}));
  EXPECT_TRUE(queue.HoldsSession(5));
}

TEST(LineQueue, AHolderThatLeavesMidExchangeGivesTheLineBackOnceItIsDone) {
  LineQueue queue = Up();
  (void)queue.AskSession(1);
  (void)queue.AskSession(2);
  queue.ExchangeBegins();
  EXPECT_TRUE(Said(queue.Left(1)).empty());  // the exchange on the line finishes first
  EXPECT_FALSE(queue.HoldsSession(2));
  EXPECT_EQ(Said(queue.ExchangeDone(true)), (Lines{"ended session #1", "grant #2"}));
}

TEST(LineQueue, ASilentHolderLosesTheLineToTheNextAndCommandsBehindItRun) {
  LineQueue queue = Up();
  (void)queue.AskSession(1);
  (void)queue.AskCommand(Bridge("mqtt"));
  (void)queue.AskSession(2);
  // While its exchange is on the line the holder waits for the hub, not the other way.
  queue.ExchangeBegins();
  EXPECT_TRUE(Said(queue.HolderSilent("quiet")).empty());
  EXPECT_EQ(Said(queue.ExchangeDone(true)), Lines{"answer #1"});
  EXPECT_EQ(Said(queue.HolderSilent("quiet")),
            (Lines{"refuse #1 12 quiet", "ended session #1", "start mqtt session 2",
                   "waiting #2 behind the hub"}));
  EXPECT_FALSE(queue.HoldsSession(1));
  // The silent one coming back or leaving changes nothing for the others.
  EXPECT_TRUE(Said(queue.Left(1)).empty());
  EXPECT_EQ(Said(queue.ExchangeDone(true)), (Lines{"ended hub mqtt Done", "grant #2"}));
  // A command holding the line is never taken for a silent session.
  LineQueue commands = Up();
  (void)commands.AskCommand(ClientCommand{3, Request("kestrel")});
  EXPECT_TRUE(Said(commands.HolderSilent("quiet")).empty());
  EXPECT_TRUE(commands.Busy());
}

TEST(LineQueue, ALeavingClientTakesItsPlacesAndItsRunningCommandEndsUnheard) {
  LineQueue queue = Up();
  (void)queue.AskCommand(ClientCommand{7, Request("kestrel")});  // runs at once
  (void)queue.AskSession(7);
  (void)queue.AskSession(8);
  EXPECT_TRUE(Said(queue.Left(7)).empty());
  EXPECT_FALSE(queue.WaitsForSession(7));
  // Its command was sent; its end goes to no client.
  EXPECT_EQ(Said(queue.ExchangeDone(true)), (Lines{"ended hub kestrel Done", "grant #8"}));
}

TEST(LineQueue, StoppingSendsEveryoneAwayWithWhatWasNotDone) {
  struct Case {
    const char* Name;
    bool Busy;  // an exchange of the holder is on the line
    Lines Stop;
    Lines AfterExchange;
  } cases[] = {
      {"idle holder",
       false,
       {"refuse #2 12 kestreld is stopping: the CP290 was not used",
        "refuse #3 12 kestreld is stopping: the command was not sent", "ended hub mqtt DeviceGone",
        "refuse #1 12 kestreld is stopping: the rest of the run was not sent"},
       {}},
      {"holder mid-exchange",
       true,
       {"refuse #2 12 kestreld is stopping: the CP290 was not used",
        "refuse #3 12 kestreld is stopping: the command was not sent", "ended hub mqtt DeviceGone"},
       {"answer #1", "refuse #1 12 kestreld is stopping: the rest of the run was not sent"}},
  };
  for (const Case& c : cases) {
    LineQueue queue = Up();
    (void)queue.AskSession(1);
    (void)queue.AskSession(2);
    (void)queue.AskCommand(ClientCommand{3, Request("kestrel")});
    (void)queue.AskCommand(Bridge("mqtt"));
    if (c.Busy) queue.ExchangeBegins();
    EXPECT_EQ(Said(queue.Stop()), c.Stop) << c.Name;
    if (c.Busy) {
      EXPECT_EQ(Said(queue.ExchangeDone(true)), c.AfterExchange) << c.Name;
    }
    EXPECT_FALSE(queue.SessionHolder()) << c.Name;
    // Nothing is granted once stopping.
    EXPECT_EQ(Said(queue.AskCommand(Bridge("late"))), Lines{"ended hub late DeviceGone"}) << c.Name;
  }
}

TEST(LineQueue, TheDeviceGoneRefusesTheWaitersAndTheIdleHolderAndLaterAsks) {
  LineQueue queue = Up();
  (void)queue.AskSession(1);
  (void)queue.AskSession(2);
  (void)queue.AskCommand(Bridge("mqtt"));
  EXPECT_EQ(
      Said(queue.DeviceDown(2, "The CP290's port /dev/ttyUSB0 is gone")),
      (Lines{"refuse #1 2 The CP290's port /dev/ttyUSB0 is gone",
             "refuse #2 2 The CP290's port /dev/ttyUSB0 is gone", "ended hub mqtt DeviceGone"}));
  EXPECT_EQ(Said(queue.AskSession(3)), Lines{"refuse #3 2 The CP290's port /dev/ttyUSB0 is gone"});
  EXPECT_EQ(Said(queue.AskCommand(ClientCommand{4, Request("kestrel")})),
            Lines{"ended #4 DeviceGone"});
  // Back: a session is served again.
  EXPECT_TRUE(queue.DeviceUp().empty());
  EXPECT_EQ(Said(queue.AskSession(3)), Lines{"grant #3"});
}

// While the hub opens the port (at its start, or when the device is back) and reads the
// CP290's events, who asks waits; the attempt's outcome decides for all of them.
TEST(LineQueue, WhoAsksWhileThePortOpensWaitsForTheOutcome) {
  LineQueue queue("not opened yet");
  EXPECT_EQ(Said(queue.AskSession(1)), Lines{"waiting #1 behind the hub"});
  EXPECT_EQ(Said(queue.AskCommand(ClientCommand{2, Request("kestrel")})),
            (Lines{"waiting #1 behind the hub", "waiting #2 behind the hub"}));
  EXPECT_EQ(Said(queue.DeviceUp()), (Lines{"grant #1", "waiting #2 behind #1"}));

  LineQueue absent("not opened yet");
  (void)absent.AskSession(1);
  (void)absent.AskCommand(Bridge("mqtt"));
  EXPECT_EQ(
      Said(absent.DeviceDown(2, "Cannot open the serial port /dev/cp290")),
      (Lines{"refuse #1 2 Cannot open the serial port /dev/cp290", "ended hub mqtt DeviceGone"}));
  EXPECT_EQ(Said(absent.AskSession(3)),
            Lines{"refuse #3 2 Cannot open the serial port /dev/cp290"});
  // The device is back: the port is open and its events are being read.
  absent.DeviceOpening();
  EXPECT_EQ(Said(absent.AskSession(3)), Lines{"waiting #3 behind the hub"});
  EXPECT_EQ(Said(absent.DeviceUp()), Lines{"grant #3"});
}

TEST(LineQueue, ACommandOnTheLineWhenTheDeviceGoesEndsAsGone) {
  LineQueue queue = Up();
  (void)queue.AskCommand(Bridge("mqtt"));
  (void)queue.AskSession(1);
  EXPECT_EQ(Said(queue.DeviceDown(2, "gone")), Lines{"refuse #1 2 gone"});
  EXPECT_EQ(Said(queue.ExchangeDone(false)), Lines{"ended hub mqtt DeviceGone"});
}

TEST(LineQueue, AFullQueueRefusesRunsAndCommands) {
  LineQueue queue = Up();
  (void)queue.AskSession(1);
  for (ClientId id = 2; id < 2 + MaxWaiting; ++id) (void)queue.AskSession(id);
  EXPECT_EQ(Said(queue.AskSession(100)),
            Lines{"refuse #100 12 kestreld: too many runs wait for the CP290"});
  EXPECT_EQ(Said(queue.AskCommand(Bridge("mqtt"))), Lines{"ended hub mqtt QueueFull"});
}

}  // namespace
}  // namespace kestrel::hub
