// For the MQTT tests: a mosquitto broker of their own on a free loopback port, a client that
// records what it receives, a hub that records what it is asked, and the temporary files.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestreld/bridge.h"

namespace kestrel::testing_support {

// mkdtemp writes the final name over the X's in place, so the string must be modifiable. Without a
// directory no test can go on, hence the abort.
inline std::string TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-mqtt-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// The stream is a temporary, closed at the end of its statement, so the text is on file before the
// mode changes. chmod sets the exact mode whatever the umask, which tests of file permissions rely
// on.
inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as empty text.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; true when it ended with 0.
inline bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The port is left at 0, which lets the kernel pick a free one; getsockname then tells which. The
// socket is closed so that the broker can bind the port itself.
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

inline bool PortAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Waits for `done` with a generous deadline, calling `step` (the hub's loop) in between.
inline bool WaitFor(const std::function<bool()>& done, const std::function<void()>& step = {},
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  // The steady clock keeps the deadline right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    // With a step there is no sleep, so the step should wait a little itself or the loop spins.
    if (step) {
      step();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // One last look, for a condition that came true during the final step or sleep.
  return done();
}

// A mosquitto broker on 127.0.0.1 with the listener lines given (port, TLS, accounts).
class TestBroker {
 public:
  // `extra` goes into the configuration after the listener line.
  explicit TestBroker(std::string directory, std::string extra = "allow_anonymous true\n")
      : directory_(std::move(directory)), extra_(std::move(extra)), port_(FreeLoopbackPort()) {}
  ~TestBroker() { Stop(); }

  int Port() const { return port_; }

  bool Start() {
    const std::string config = directory_ + "/mosquitto.conf";
    // Started as root, mosquitto drops to an account of its own, which could not use the private
    // test directory. Naming the current user keeps its access.
    const passwd* user = getpwuid(geteuid());
    WriteFile(config, "listener " + std::to_string(port_) + " 127.0.0.1\n" + extra_ +
                          "persistence false\n" +
                          (user ? "user " + std::string(user->pw_name) + "\n" : ""));
    const std::string log = directory_ + "/mosquitto.log";
    // Both paths are built before the fork so that the child allocates no memory: another thread
    // could hold the heap's lock at that moment.
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
        // execl returns only when it fails, and the loop then tries the next place.
        execl(path, "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
      }
      // _exit leaves the test's exit handlers and unwritten output to the parent. 127 is the
      // shell's code for a command not found.
      _exit(127);
    }
    // Ends early when the broker dies, for instance over a bad configuration line, instead of
    // waiting out the deadline.
    return WaitFor([&] { return PortAnswers(port_) || Exited(); }) && !Exited();
  }

  // Asks the broker to end, gives it about three seconds (300 waits of 10 ms), then kills it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the loop already collected the process, waitpid now gives -1 and not 0, so nothing is
    // killed.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    // Makes a second Stop, such as the destructor's, do nothing, and lets Start run again.
    pid_ = -1;
  }

  std::string Log() const { return ReadFile(directory_ + "/mosquitto.log"); }

 private:
  // Collects the process when it has ended and forgets its number, so that Stop cannot signal an
  // unrelated process given the same number later.
  bool Exited() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return pid_ <= 0;
  }

  std::string directory_;
  std::string extra_;
  // Chosen once, so a broker that is stopped and started again is found by its clients on the same
  // port.
  int port_;
  pid_t pid_ = -1;
};

// An MQTT client with libmosquitto's own thread that records each message it receives.
class TestClient {
 public:
  struct Message {
    std::string Topic;
    std::string Payload;
    bool Retained = false;
  };

  TestClient(int port, std::vector<std::string> filters, const std::string& caFile = "",
             const std::string& user = "", const std::string& password = "")
      : filters_(std::move(filters)) {
    mosquitto_lib_init();
    // No client id with a clean session: the library makes one up, so several clients can share a
    // broker. The this pointer comes back to each callback as self.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    if (!caFile.empty())
      mosquitto_tls_set(mosq_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // Runs on every connection, also after a broker restart. A clean session loses its
    // subscriptions, so they are made again each time.
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      auto* client = static_cast<TestClient*>(self);
      if (rc != 0) return;
      for (const std::string& filter : client->filters_) {
        mosquitto_subscribe(m, nullptr, filter.c_str(), 1);
      }
      std::lock_guard lock(client->mutex_);
      ++client->connections_;
    });
    // Called once for each filter, because each was subscribed by its own call; Ready counts on
    // that.
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* client = static_cast<TestClient*>(self);
      std::lock_guard lock(client->mutex_);
      ++client->subscriptions_;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* client = static_cast<TestClient*>(self);
      std::lock_guard lock(client->mutex_);
      // The library frees the message after the callback, so topic and payload are copied. The
      // payload has no closing null, hence the explicit length.
      client->messages_.push_back({m->topic,
                                   std::string(static_cast<const char*>(m->payload),
                                               static_cast<std::size_t>(m->payloadlen)),
                                   m->retain});
    });
    // One second between attempts without growing, so tests that restart the broker stay short.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    // Does not wait for the connection, so a test should wait for Ready before it expects
    // messages. The callbacks are set by now, before the thread starts.
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
  }
  ~TestClient() {
    mosquitto_disconnect(mosq_);
    // The library's thread must have ended before the client is destroyed, as its callbacks use
    // this object.
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }

  // Subscribed (once per subscription filter) after `connections` connections.
  bool Ready(int connections = 1) {
    std::lock_guard lock(mutex_);
    // With three filters, Ready(2) needs two connections and six subscription answers.
    return connections_ >= connections &&
           subscriptions_ >= connections * static_cast<int>(filters_.size());
  }
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    // Sent with QoS 1 by the library's thread; the call returns before the broker has the message.
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
  }
  std::vector<Message> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Works on the copy from Messages and takes no lock itself; the mutex is not recursive.
  std::vector<Message> On(const std::string& topic) {
    std::vector<Message> found;
    for (const Message& m : Messages()) {
      if (m.Topic == topic) found.push_back(m);
    }
    return found;
  }
  // The last payload on the topic, or "(none)".
  std::string Last(const std::string& topic) {
    const std::vector<Message> found = On(topic);
    return found.empty() ? "(none)" : found.back().Payload;
  }
  // Forgets the messages only: the connection counts stay, so Ready keeps its meaning.
  void Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

 private:
  std::vector<std::string> filters_;
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  int connections_ = 0;
  int subscriptions_ = 0;
  std::vector<Message> messages_;
};

// The hub as a bridge sees it: modules and states set by the test, each command recorded
// with its answer held until the test gives it.
class FakeHub : public hub::HubControl {
 public:
  struct Queued {
    hub::CommandRequest Request;
    std::function<void(hub::CommandResult)> Done;
  };
  // Does not call done: the test picks the moment and the result by calling Done on the queued
  // entry, and can so try late answers and failures.
  void Enqueue(const hub::CommandRequest& request,
               std::function<void(hub::CommandResult)> done) override {
    queued.push_back({request, std::move(done)});
  }
  std::vector<hub::ModuleInfo> Modules() const override { return modules; }
  bool CP290Available() const override { return available; }
  hub::UnitState State(int index) const override {
    auto it = states.find(index);
    // A unit the test has not set gets a default UnitState.
    return it == states.end() ? hub::UnitState{} : it->second;
  }

  // The test changes these directly and no lock guards them, so the bridge's calls belong on the
  // test's own thread.
  std::vector<hub::ModuleInfo> modules;
  std::map<int, hub::UnitState> states;
  bool available = true;
  std::vector<Queued> queued;
};

}  // namespace kestrel::testing_support
