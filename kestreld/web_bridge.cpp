/*
 * Serves the hub's web page through libmicrohttpd and passes data between the hub's thread and the
 * server's threads. On the hub's side, Service hands the page's commands to the hub and Rebuild
 * turns modules, states and log into one JSON text, which Publish stores under a new version. On
 * the server's side, Access gathers a request and lets the handler answer it, Run queues a command
 * and waits for its result, and NextEvent waits for a newer version. mutex_ guards what both sides
 * touch, and the eventfd wakes the hub. Stop has to end the server's threads before the bridge
 * goes.
 */
#include "kestreld/web_bridge.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "chart/model.h"
#include "cp290/tables.h"
#include "hubwire/event_log.h"
#include "kestreld/private_file.h"
#include "kestreld/web_chart.h"
#include "platform/clock.h"

namespace kestrel::hub {

namespace {

using nlohmann::json;

constexpr std::size_t MaxPasswordFile = 64 * 1024;
constexpr std::size_t MaxPem = 64 * 1024;
constexpr std::size_t LogQueryLines = 500;
// How long a page's command waits for the line before it gives up on an answer.
constexpr auto CommandWait = std::chrono::minutes(2);

// The request being read: what the server keeps between the calls of one request.
struct Reading {
  WebRequest Request;
  // Once set, Access discards whatever else arrives for this request, so that no second answer is
  // queued.
  bool Answered = false;
};

// A stream's state between the reads of its callback.
struct StreamState {
  WebBridge* Bridge = nullptr;
  std::string Session;
  // The version of the last snapshot this stream took; NextEvent compares and updates it.
  std::uint64_t Version = 0;
  // The event being sent and how much of it has gone: an event may be longer than one read of the
  // callback can take.
  std::string Out;
  std::size_t Sent = 0;
};

std::string ReasonOf(CommandResult result, const DeviceState& device) {
  switch (result) {
    case CommandResult::Done:
      return "done";
    case CommandResult::QueueFull:
      return "the hub's queue is full: try again";
    case CommandResult::DeviceGone:
      return device.Problem.empty() ? "the CP290 cannot be reached" : device.Problem;
    case CommandResult::NotAcknowledged:
      return "the CP290 did not acknowledge it";
  }
  return "failed";
}

// 502 means that the CP290 was asked and gave no acknowledgement; a full queue and an unreachable
// device both give 503, as trying later may help.
int StatusOf(CommandResult result) {
  switch (result) {
    case CommandResult::Done:
      return 200;
    case CommandResult::NotAcknowledged:
      return 502;
    default:
      return 503;
  }
}

std::string ActionText(const WebCommand& command) {
  if (command.Function == FunctionOn) return "On";
  if (command.Function == FunctionOff) return "Off";
  // Every function other than on and off is worded as a dim, with the level turned into a whole
  // percentage.
  return "Dim " + std::to_string(static_cast<int>(std::lround(PercentFromLevel(command.Level)))) +
         "%";
}

// Whether a log line ("2026-12-20 16:22:04 C1,3 ...") addresses the unit `module` ("C3").
bool LineNames(const std::string& line, int house, std::uint16_t units) {
  // The address is the third field, between the second and third space or up to the line's end. In
  // "2026-12-20 16:22:04 C1,3 ..." the spaces stand at 10, 19 and 24, which gives the 4 characters
  // "C1,3".
  const std::size_t first = line.find(' ');
  if (first == std::string::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) return false;
  const std::size_t third = line.find(' ', second + 1);
  int lineHouse = 0;
  std::uint16_t lineUnits = 0;
  const std::string address =
      line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  // One unit in common is enough, so a line for a group is found under each of its units.
  return ParseTarget(address, lineHouse, lineUnits) && lineHouse == house && (lineUnits & units);
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(cls);
  std::string name = key ? key : "";
  // HTTP header names ignore case, so they are stored in lower case, which is how Access looks up
  // "content-length". The cast matters because tolower is undefined for negative char values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  (*headers)[name] = value ? value : "";
  return MHD_YES;
}

MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* query = static_cast<std::map<std::string, std::string>*>(cls);
  // A request keeps at most 16 arguments; the rest are dropped without failing it.
  if (query->size() < 16) (*query)[key ? key : ""] = value ? value : "";
  return MHD_YES;
}

// Gives the client's address without its port, so that several connections from one host have the
// same text.
std::string PeerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "an unknown address";
  char text[INET6_ADDRSTRLEN] = "";
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text[0] ? text : "an unknown address";
}

// The library calls this for the next piece of a stream, on the connection's own thread, where
// NextEvent may block. When the last event is fully sent, it checks the session and fetches the
// next one. A 10000-byte event read with a max of 4096 goes out as 4096, 4096 and 1808 bytes.
ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* stream = static_cast<StreamState*>(cls);
  if (stream->Sent >= stream->Out.size()) {
    // The check is repeated before each event or keep-alive, so a stream does not long outlive its
    // session.
    if (!stream->Bridge->Handler().SessionValid(stream->Session)) {
      return MHD_CONTENT_READER_END_OF_STREAM;
    }
    std::optional<std::string> next = stream->Bridge->NextEvent(stream->Version);
    if (!next) return MHD_CONTENT_READER_END_OF_STREAM;
    stream->Out = std::move(*next);
    stream->Sent = 0;
  }
  const std::size_t n = std::min(max, stream->Out.size() - stream->Sent);
  std::memcpy(buffer, stream->Out.data() + stream->Sent, n);
  stream->Sent += n;
  return static_cast<ssize_t>(n);
}

void FreeStream(void* cls) {
  delete static_cast<StreamState*>(cls);
}

// Builds the library's response from the handler's answer, either as a stream or as a plain body,
// and queues it.
MHD_Result Send(MHD_Connection* connection, const WebResponse& answer, WebBridge* bridge) {
  MHD_Response* response = nullptr;
  if (answer.Stream) {
    auto* stream = new StreamState;
    stream->Bridge = bridge;
    stream->Session = answer.StreamSession;
    // From here the response owns the StreamState and frees it through FreeStream; if no response
    // was made, it must be deleted by hand.
    response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &ReadStream, stream, &FreeStream);
    if (!response) {
      delete stream;
      return MHD_NO;
    }
  } else {
    // The body has to be copied, because the answer is a temporary of the caller and is gone
    // before the library has sent it.
    response = MHD_create_response_from_buffer(
        answer.Body.size(), const_cast<char*>(answer.Body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
  for (const auto& [name, value] : answer.Headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
  // This gives up our own reference; a queued response lives on until the library has finished
  // with it.
  MHD_destroy_response(response);
  return queued;
}

// The library calls this several times for one request: first with an empty context when the
// headers are in, then with each piece of the body, and at last with a size of 0. The Reading kept
// in the context ties these calls together.
MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* upload, std::size_t* uploadSize, void** context) {
  auto* bridge = static_cast<WebBridge*>(cls);
  auto* reading = static_cast<Reading*>(*context);
  if (!reading) {
    reading = new Reading;
    *context = reading;
    WebRequest& request = reading->Request;
    request.Method = method ? method : "";
    request.Path = url ? url : "";
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &request.Headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectArgument, &request.Query);
    request.Peer = PeerOf(connection);
    // A body announced as too large is refused before any of it is read.
    auto length = request.Headers.find("content-length");
    // More than nine characters are refused unparsed, which keeps huge numbers away from strtoul.
    if (length != request.Headers.end() &&
        (length->second.size() > 9 ||
         std::strtoul(length->second.c_str(), nullptr, 10) > WebHandler::MaxBody)) {
      request.BodyTooLarge = true;
      reading->Answered = true;
      return Send(connection, bridge->Handler().Handle(request), bridge);
    }
    // Nothing is answered yet: returning here asks the library for the body, or for the final call
    // when there is none.
    return MHD_YES;
  }
  // Pieces of the body may still come after an early refusal. Setting the size to 0 tells the
  // library that they were taken.
  if (reading->Answered) {
    *uploadSize = 0;
    return MHD_YES;
  }
  WebRequest& request = reading->Request;
  if (*uploadSize > 0) {
    // The size is counted here as well, since a chunked body comes without a Content-Length.
    if (request.Body.size() + *uploadSize > WebHandler::MaxBody) {
      request.Body.clear();
      request.BodyTooLarge = true;
      reading->Answered = true;
      *uploadSize = 0;
      return Send(connection, bridge->Handler().Handle(request), bridge);
    }
    request.Body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  // A call with no upload data marks the end of the body, so the request is complete and can be
  // handled.
  reading->Answered = true;
  return Send(connection, bridge->Handler().Handle(request), bridge);
}

// Called when a request ends, whether it was answered or broken off, which makes it the one place
// that frees the Reading. A context that was never set is null, and deleting null does nothing.
void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  delete static_cast<Reading*>(*context);
  *context = nullptr;
}

void ServerLog(void* cls, const char* format, va_list args) {
  auto* log = static_cast<WebBridge::LogFunction*>(cls);
  char text[512];
  // Messages longer than 511 characters are cut; the line ends are then removed, as the log
  // function is given single lines.
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (*log) (*log)("web: " + line);
}

// The address to listen on, as the server library takes it.
sockaddr_storage SocketAddressOf(const WebAddress& listen) {
  // sockaddr_storage is large enough for either family, and clearing it leaves the fields not set
  // below at zero.
  sockaddr_storage address{};
  if (listen.V6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<std::uint16_t>(listen.Port));
    inet_pton(AF_INET6, listen.Host.c_str(), &six->sin6_addr);
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<std::uint16_t>(listen.Port));
    inet_pton(AF_INET, listen.Host.c_str(), &four->sin_addr);
  }
  return address;
}

void PutState(json& row, const UnitState& state) {
  row["known"] = state.Known;
  row["on"] = state.On;
  row["level"] = state.Level;
  // A state that is unknown or has no time gives an empty text instead of a date from 1970.
  row["since"] = state.Known && state.Since > 0 ? hubwire::LogTime(state.Since) : "";
  row["source"] = state.Source;
}

// The groups: units that the CP290's events address together, and whether one dims them.
std::map<std::pair<int, std::uint16_t>, bool> GroupsOf(const EventTable& events) {
  std::map<std::pair<int, std::uint16_t>, bool> groups;  // (house, units) -> dimmed
  for (const std::optional<TimerEvent>& slot : events.Slots) {
    if (!slot || slot->Cancelled()) continue;
    const std::uint16_t units = slot->Units();
    // Clearing the lowest set bit leaves 0 for one unit or none, and those are no group: 0x0004 &
    // 0x0003 is 0, while 0x0005 & 0x0004 is 0x0004.
    if ((units & (units - 1)) == 0) continue;
    // A new entry starts as false, and one dimming event among several for the same units is
    // enough to turn it true. The map's order also keeps the group rows in the same sequence from
    // one snapshot to the next.
    bool& dimmed = groups[{HouseIndexOf(slot->House()), units}];
    dimmed = dimmed || slot->Function() == FunctionDim || slot->Function() == FunctionBright;
  }
  return groups;
}

json DeviceJson(const DeviceState& device) {
  return {{"port", device.Port},
          {"open", device.Open},
          {"answering", device.Answering},
          {"problem", device.Problem},
          {"eventsKnown", device.EventsKnown},
          {"eventsHeld", device.EventsHeld},
          {"clock", device.Clock}};
}

}  // namespace

// Checks the settings and loads the files they name before a bridge is made. Account lines left
// out become warnings; a setting or file the page cannot do without ends in an error, and so does
// a password file with no usable account.
Result<WebOptions> WebOptionsFrom(const WebSettings& settings, std::vector<std::string>& warnings) {
  WebOptions options;
  options.Listen = settings.Listen;
  const std::string listen =
      (settings.Listen.V6 ? "[" + settings.Listen.Host + "]" : settings.Listen.Host) + ":" +
      std::to_string(settings.Listen.Port);
  // TLS takes both files. With just one of them set the page counts as plain HTTP and may listen
  // on a loopback address only.
  const bool tls = !settings.CertFile.empty() && !settings.KeyFile.empty();
  if (!tls && !LoopbackAddress(settings.Listen)) {
    return Error{
        Exit::Failed,
        "WebListen = " + listen +
            " reaches beyond this machine, and the page is served there only with TLS: set "
            "WebCertFile and WebKeyFile (or listen on 127.0.0.1)"};
  }
  if (settings.PasswordFile.empty()) {
    return Error{Exit::Failed,
                 "WebPasswordFile is not set: make one with kestreld --hash-password"};
  }
  const Result<std::string> text =
      ReadPrivateFile(settings.PasswordFile, "the web password file", MaxPasswordFile);
  if (!text) return text.Failure();
  std::vector<std::string> lines;
  options.Accounts = ParseWebAccounts(*text, lines);
  for (const std::string& line : lines) {
    warnings.push_back("the web password file " + settings.PasswordFile + ": " + line);
  }
  if (options.Accounts.empty()) {
    return Error{Exit::Failed,
                 "the web password file " + settings.PasswordFile + " holds no account"};
  }
  if (tls) {
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
      return Error{Exit::Failed, "this libmicrohttpd has no TLS"};
    }
    const Result<std::string> key = ReadPrivateFile(settings.KeyFile, "the web key file", MaxPem);
    if (!key) return key.Failure();
    // The certificate is public: it is read as it is.
    std::optional<std::string> cert;
    if (FILE* file = std::fopen(settings.CertFile.c_str(), "rbe")) {
      cert.emplace();
      char buffer[4096];
      std::size_t n = 0;
      // Reading stops soon after the limit is passed, so an overlong file shows by its size
      // without being read to the end.
      while (cert->size() <= MaxPem && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        cert->append(buffer, n);
      }
      std::fclose(file);
    }
    if (!cert || cert->empty() || cert->size() > MaxPem) {
      return Error{Exit::Failed,
                   "cannot read the web certificate file " + settings.CertFile +
                       (cert ? " (empty or too long)" : std::string(": ") + std::strerror(errno))};
    }
    // Cert stays empty without TLS, and the constructor takes that as the sign to serve plain
    // HTTP.
    options.Cert = *cert;
    options.Key = *key;
  }
  return options;
}

// The handler's options are read from options_ and log_, so both must be declared before handler_
// in the class: members are initialised in the order of declaration.
WebBridge::WebBridge(HubControl& hub, WebOptions options, LogFunction log)
    : hub_(hub),
      options_(std::move(options)),
      log_(std::move(log)),
      handler_(*this,
               WebHandlerOptions{options_.Accounts, !options_.Cert.empty(),
                                 [] { return static_cast<std::int64_t>(platform::MonotonicMs()); },
                                 log_}) {
  // Non-blocking, so that Service can read it when no command has come without holding up the hub.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  logPath_ = hub_.EventLogPath();
  if (!logPath_.empty()) {
    (void)hubwire::ReadEventLog(logPath_, "", [&](const std::string& line) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // Each line goes to the front, so the last one read stands first; EventLogged adds new ones
      // at the same end.
      recent_.push_front(text);
      if (recent_.size() > LogLines) recent_.pop_back();
    });
  }
  // The first snapshot must exist before the server starts, since a request can come in at once.
  Rebuild();

  const WebAddress& listen = options_.Listen;
  sockaddr_storage address = SocketAddressOf(listen);
  // The logger comes first, so that every message of the library goes through it.
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&ServerLog), &log_},
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_CONNECTION_LIMIT, MaxConnections, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 32 * 1024, nullptr},
      {MHD_OPTION_THREAD_STACK_SIZE, 256 * 1024, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Completed), nullptr},
  };
  // Each connection has a thread of its own, because Run and NextEvent block; on a shared thread
  // one waiting page would hold up the others.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                   MHD_USE_ERROR_LOG | (listen.V6 ? MHD_USE_IPv6 : 0);
  if (!options_.Cert.empty()) {
    flags |= MHD_USE_TLS;
    // These pointers lead into options_, which has to stay unchanged while the server runs.
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options_.Key.c_str())});
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(options_.Cert.c_str())});
  }
  // This ends the array; the argument list of MHD_start_daemon needs an end mark of its own.
  items.push_back({MHD_OPTION_END, 0, nullptr});
  // Cleared so that the message below gives a reason only when the failed start has set one.
  errno = 0;
  daemon_ = MHD_start_daemon(flags, static_cast<std::uint16_t>(listen.Port), nullptr, nullptr,
                             &Access, this, MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
  const std::string url = std::string(options_.Cert.empty() ? "http" : "https") + "://" +
                          (listen.V6 ? "[" + listen.Host + "]" : listen.Host) + ":" +
                          std::to_string(listen.Port) + "/";
  if (!daemon_) {
    // A failed start does not throw: the bridge remains without a daemon, the reason stays in
    // failure_, and Stop copes with the null pointer.
    failure_ = "the web page is off: cannot listen on " + url +
               (errno ? std::string(" (") + std::strerror(errno) + ")" : std::string());
    log_(failure_);
    return;
  }
  log_("web page on " + url);
}

WebBridge::~WebBridge() {
  // The server's threads write to wakeFd_ in Run, so they must have ended before it is closed.
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// ---- The hub's thread ----

void WebBridge::ModulesChanged() {
  // Moving the version ahead of chartDrawn_ makes the next RedrawChart draw the picture again.
  ++chartVersion_;
  // Changes just set this flag, which Rebuild clears, so that several in a row can share one new
  // snapshot.
  dirty_ = true;
}

void WebBridge::StateChanged(int) {
  dirty_ = true;
}

void WebBridge::EventLogged(const HouseEvent& event) {
  recent_.push_front(hub_.EventText(event));
  if (recent_.size() > LogLines) recent_.pop_back();
  dirty_ = true;
}

void WebBridge::DeviceChanged() {
  dirty_ = true;
}

void WebBridge::Service() {
  std::uint64_t count = 0;
  // Reading sets the eventfd's counter back to 0. It has to come before the swap: a command queued
  // after the swap then raises the counter again, and its wake-up is not lost.
  [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
  std::deque<std::shared_ptr<Pending>> commands;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue at once keeps the lock short, and pages can queue more while the hub
    // is given these.
    commands.swap(commands_);
  }
  for (const std::shared_ptr<Pending>& pending : commands) {
    CommandRequest request;
    request.House = pending->Command.House;
    request.Units = pending->Command.Units;
    request.Function = pending->Command.Function;
    request.Level = pending->Command.Level;
    request.Source = "web";
    // Worded now, so that the answer carries the names the modules had when the command was passed
    // on.
    const std::string label = LabelOf(pending->Command) + " " + ActionText(pending->Command);
    // The callback holds a share of the Pending, which therefore outlives a page that has stopped
    // waiting.
    hub_.Enqueue(request, [this, pending, label](CommandResult result) {
      WebCommandResult outcome;
      outcome.Status = StatusOf(result);
      outcome.Text = label + ": " + ReasonOf(result, hub_.Device());
      // The result has its own mutex, the one Run waits on; mutex_ is not needed here.
      std::lock_guard lock(pending->Mutex);
      pending->Result = outcome;
      pending->Finished = true;
      pending->Done.notify_all();
    });
  }
  Rebuild();
}

std::string WebBridge::NameOf(int index) const {
  // The mask keeps the index within the 256 names. A module without a name gives an empty text,
  // and the callers then choose what to show.
  return names_[static_cast<std::size_t>(index & 0xFF)].empty() ? "" : ModuleLabel(names_, index);
}

// One named unit is called by its name; several units, or one without a name, are called by their
// address. House index 2 with unit 3 looks up the name at 2 * 16 + 3 - 1 = 34.
std::string WebBridge::LabelOf(const WebCommand& command) const {
  std::string named;
  int count = 0;
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(command.Units & UnitBit(unit))) continue;
    ++count;
    const std::string name = NameOf(command.House * 16 + unit - 1);
    if (!name.empty()) named += (named.empty() ? "" : ", ") + name;
  }
  if (count == 1 && !named.empty()) return named;
  return hubwire::AddressText(command.House, command.Units);
}

void WebBridge::RedrawChart(const EventTable& events, const std::vector<ModuleInfo>& modules,
                            const DeviceState& device) {
  const platform::LocalTime today = platform::MakeSystemClock()->Now();
  // The date as one number, 20261220 for 2026-12-20, is enough to notice a new day.
  const int day = today.Year * 10000 + today.Month * 100 + today.Day;
  // The picture is kept while both its version and its day still hold, as Rebuild comes here for
  // every change of state.
  if (chartDrawn_ == chartVersion_ && chartDay_ == day) return;
  // A new day moves the week on: the page fetches the new picture.
  if (chartDrawn_ == chartVersion_) ++chartVersion_;
  // Without known events there is no picture; the empty text makes Rebuild report "chart" as
  // false. It is drawn before the lock is taken, so that page requests do not wait for it.
  std::string svg = device.EventsKnown ? WeekChartSvg(events, modules, today, options_.Where) : "";
  chartDay_ = day;
  chartDrawn_ = chartVersion_;
  // chart_ is read by the server's threads and needs the lock; the day and the version numbers are
  // used here on the hub's side.
  std::lock_guard lock(mutex_);
  chart_ = std::move(svg);
}

// Builds the page's whole state anew instead of patching the old one; Publish then drops it if
// nothing has changed.
void WebBridge::Rebuild() {
  dirty_ = false;
  const std::vector<ModuleInfo> modules = hub_.Modules();
  // The names come first, because NameOf reads them for the rows below.
  TakeNames(modules);
  json rows = json::array();
  for (const ModuleInfo& module : modules) {
    // Undoes the index: 34 gives house 2 and unit 34 % 16 + 1 = 3.
    const int house = module.Index / 16;
    const int unit = module.Index % 16 + 1;
    json row;
    row["target"] = hubwire::AddressText(house, UnitBit(unit));
    row["name"] = NameOf(module.Index);
    row["description"] = module.Description;
    row["dimmable"] = module.Dimmable;
    row["group"] = false;
    PutState(row, hub_.State(module.Index));
    rows.push_back(row);
  }
  // A group: one row with its units.
  const EventTable events = hub_.Events();
  for (const auto& [key, dimmed] : GroupsOf(events)) {
    const auto [house, units] = key;
    json row;
    row["target"] = hubwire::AddressText(house, units);
    std::string named;
    bool known = true, allOn = true, anyOn = false;
    for (int unit = 1; unit <= 16; ++unit) {
      if (!(units & UnitBit(unit))) continue;
      const int index = house * 16 + unit - 1;
      const std::string name = NameOf(index);
      if (!name.empty()) named += (named.empty() ? "" : ", ") + name;
      const UnitState state = hub_.State(index);
      known = known && state.Known;
      allOn = allOn && state.On;
      anyOn = anyOn || state.On;
    }
    // A group has no name of its own; the names of its units go into the description.
    row["name"] = "";
    row["description"] = named;
    row["dimmable"] = dimmed;
    row["group"] = true;
    // With one of two units on, allOn is false and anyOn is true, so the state is not known. All
    // on or all off counts as known, provided that each unit's state is.
    row["known"] = known && (allOn || !anyOn);  // a group half on shows as not known
    row["on"] = allOn;
    // The level, time and source of the units are not merged, so a group's row carries fixed empty
    // values.
    row["level"] = -1;
    row["since"] = "";
    row["source"] = "";
    rows.push_back(row);
  }
  const DeviceState device = hub_.Device();
  // Must come before chartVersion is written below, because a new day raises it and the page would
  // otherwise be told the old number.
  RedrawChart(events, modules, device);
  json state;
  state["rows"] = rows;
  state["device"] = DeviceJson(device);
  state["log"] = json(std::vector<std::string>(recent_.begin(), recent_.end()));
  state["chartVersion"] = chartVersion_;
  {
    // The lock ends with this block, as Publish takes mutex_ itself.
    std::lock_guard lock(mutex_);
    state["chart"] = !chart_.empty();
  }
  // Bytes in a name or log line that are not valid UTF-8 are replaced instead of throwing. Without
  // indentation the text stays on one line, which NextEvent needs for its single "data:" field.
  Publish(state.dump(-1, ' ', false, json::error_handler_t::replace));
}

void WebBridge::TakeNames(const std::vector<ModuleInfo>& modules) {
  // Cleared first, so that a module that was removed or has lost its name does not keep the old
  // one.
  names_.fill("");
  for (const ModuleInfo& module : modules) {
    // As the chart's labels take them: "NAME:DESCRIPTION".
    if (!module.Name.empty()) {
      names_[static_cast<std::size_t>(module.Index & 0xFF)] =
          module.Name + ":" + module.Description;
    }
  }
}

void WebBridge::Publish(std::string text) {
  {
    std::lock_guard lock(mutex_);
    // An equal text leaves the version alone, so the waiting streams send nothing for a change
    // that the page would not show.
    if (text == snapshot_) return;
    snapshot_ = std::move(text);
    ++version_;
  }
  changed_.notify_all();
}

// Ends the server in a fixed order: refuse new commands, answer the waiting ones, wake the
// streams, then stop the daemon. It may be called again, as the destructor does, and then returns
// early.
void WebBridge::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !daemon_) return;
    stopping_ = true;
    // Every page that waits for a command is answered now, so that no connection holds up
    // the stop.
    for (const std::weak_ptr<Pending>& weak : outstanding_) {
      // The list holds weak pointers: an expired one belongs to a command that nobody waits for
      // any more.
      const std::shared_ptr<Pending> pending = weak.lock();
      if (!pending) continue;
      // mutex_ is held while this one is taken. Run and the callback in Service never take them
      // the other way round, and that order has to stay so to avoid a deadlock.
      std::lock_guard done(pending->Mutex);
      if (pending->Finished) continue;
      // LabelOf reads names_, which has no lock, so Stop belongs on the thread that also runs
      // Rebuild.
      pending->Result = {503, LabelOf(pending->Command) + " " + ActionText(pending->Command) +
                                  ": kestreld is stopping"};
      pending->Finished = true;
      pending->Done.notify_all();
    }
    outstanding_.clear();
    // Commands that Service has not yet taken are dropped here and do not reach the hub.
    commands_.clear();
  }
  changed_.notify_all();
  if (daemon_) {
    // This waits for the connection threads to end. mutex_ must be free by now, since they need it
    // to get out of NextEvent.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
}

// ---- The server's threads ----

bool WebBridge::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::string WebBridge::StateJson() {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::string WebBridge::LogJson(const std::string& module) {
  int house = 0;
  std::uint16_t units = 0;
  // A module text that cannot be parsed sets no filter, so the whole log is searched, as for an
  // empty one.
  const bool filtered = !module.empty() && ParseTarget(module, house, units);
  std::deque<std::string> lines;
  if (!logPath_.empty()) {
    (void)hubwire::ReadEventLog(logPath_, "", [&](const std::string& line) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (filtered && !LineNames(text, house, units)) return;
      lines.push_front(std::move(text));
      // The limit counts the lines that passed the filter: with 501 of them the first one read
      // falls out, and the result begins with the last.
      if (lines.size() > LogQueryLines) lines.pop_back();
    });
  }
  return json(std::vector<std::string>(lines.begin(), lines.end()))
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string WebBridge::ChartSvg() {
  std::lock_guard lock(mutex_);
  return chart_;
}

// Runs on a connection's thread: it queues the command, wakes the hub through the eventfd and
// sleeps until the callback in Service, or Stop, fills in the result.
WebCommandResult WebBridge::Run(const WebCommand& command) {
  auto pending = std::make_shared<Pending>();
  pending->Command = command;
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock that Stop holds when it sets the flag, so a command is either refused
    // here or already in outstanding_ for Stop to answer.
    if (stopping_) return {503, command.Target + ": kestreld is stopping"};
    // This counts the commands that Service has not fetched yet, not those the hub is already
    // working on.
    if (commands_.size() >= MaxWaitingCommands) {
      return {503, command.Target + ": too many commands from the page wait: try again"};
    }
    commands_.push_back(pending);
    // Finished commands are cleared out at each new one, which keeps the list from growing for as
    // long as the hub runs.
    std::erase_if(outstanding_, [](const std::weak_ptr<Pending>& p) { return p.expired(); });
    outstanding_.push_back(pending);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  std::unique_lock lock(pending->Mutex);
  // The condition is tested before sleeping too, so a result that came before the wait began is
  // not missed.
  if (!pending->Done.wait_for(lock, CommandWait, [&] { return pending->Finished; })) {
    // Giving up does not withdraw the command: the hub may still carry it out after the page has
    // had this answer.
    return {504, command.Target + ": no answer from the hub in two minutes (the line is busy)"};
  }
  return pending->Result;
}

// Blocks until there is a snapshot the stream has not had, the keep-alive time is over or the
// bridge stops; an empty result ends the stream.
std::optional<std::string> WebBridge::NextEvent(std::uint64_t& version) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(KeepAliveMs),
                    [&] { return stopping_ || version_ != version; });
  if (stopping_) return std::nullopt;
  // A line that begins with a colon is a comment in an event stream, and browsers ignore it. It
  // keeps the connection in use and brings ReadStream back to its session check.
  if (version_ == version) return std::string(": still here\n\n");
  // Versions in between are skipped: a stream at 5 that wakes when version_ is 8 gets the newest
  // snapshot and goes on from 8.
  version = version_;
  return "event: state\ndata: " + snapshot_ + "\n\n";
}

}  // namespace kestrel::hub
