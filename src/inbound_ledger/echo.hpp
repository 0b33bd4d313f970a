#pragma once
// The outbound echo ledger: the texts the system sent on each channel in the
// last 30 minutes ("data/outbound-echo.json", oldest first, at most 400),
// normalised so that a web app's rendering of one of them (spacing,
// punctuation, case, Persian digits) is still recognised when it comes back
// as an inbound message.
//
//   auto& echo = app.ledgers->echo;
//   inbound_ledger::record_outbound(echo, data_dir, channel, peer, text);   // before sending
//   inbound_ledger::retract_outbound(echo, data_dir, channel, peer, text);  // the send failed
//   if (inbound_ledger::echo_matches(echo, data_dir, channel, peer, title, text, manager)) ... our own echo ...
//
// Writers within the process take turns (under the file's in-process lock,
// stores/file_mutex.hpp), so one sender's entry is never overwritten by
// another's; the file is replaced whole and atomically. The parsed ledger
// stays in the application's EchoLedgers while the file keeps the version it
// wrote; a file changed by anyone else is read again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::inbound_ledger {

inline constexpr std::chrono::seconds kEchoLifetime{1800};
inline constexpr std::size_t kEchoCap = 400;

struct EchoEntry {
    std::string c;  // channel id
    std::string p;  // recipient peer, trimmed
    std::string x;  // the text, normalised
    uint64_t t = 0; // Unix seconds of sending

    bool operator==(const EchoEntry&) const = default;
};

// Persian digits become ASCII; white space, ASCII punctuation and
// "،؛«»؟…！" go; the rest is lower-cased (full Unicode mapping).
std::string normalize_echo_text(std::string_view text);

// The ledger; a file that does not parse as a whole (or whose entries lack
// a key) reads as empty.
std::vector<EchoEntry> load_echo(const std::filesystem::path& data_dir);
void save_echo(const std::filesystem::path& data_dir, const std::vector<EchoEntry>& entries);

using EchoClock = std::chrono::system_clock;

// The ledgers an application has read or written, kept in memory by file
// (inbound_ledger/kept_file.hpp). It locks itself. The application keeps
// one (inbound_ledger/kept_ledgers.hpp), so another application in the
// process never relies on what this one kept.
class EchoLedgers {
public:
    EchoLedgers();
    EchoLedgers(const EchoLedgers&) = delete;
    EchoLedgers& operator=(const EchoLedgers&) = delete;
    ~EchoLedgers();

    struct Kept;  // defined with the ledger's operations
    Kept& kept() const { return *kept_; }

private:
    std::unique_ptr<Kept> kept_;
};

// Texts shorter than 3 bytes once normalised are never recorded.
void record_outbound(EchoLedgers& ledgers, const std::filesystem::path& data_dir, std::string_view channel_id,
                     std::string_view peer, std::string_view text, EchoClock::time_point now = EchoClock::now());
void retract_outbound(EchoLedgers& ledgers, const std::filesystem::path& data_dir, std::string_view channel_id,
                      std::string_view peer, std::string_view text);

// Whether a text was recorded as sent to the peer on the channel at or
// after `since` (whole seconds, as the ledger keeps them).
bool sent_since(EchoLedgers& ledgers, const std::filesystem::path& data_dir, std::string_view channel_id,
                std::string_view peer, EchoClock::time_point since);

// Whether the inbound text is the echo of a recorded one: same channel,
// younger than 30 minutes, a matching peer (or `manager`, the sender being
// the Secretary's manager, whose texts match whatever the peer), and one
// text containing the other with a length ratio of at least 0.6.
bool echo_matches(EchoLedgers& ledgers, const std::filesystem::path& data_dir, std::string_view channel_id,
                  std::string_view peer, std::string_view peer_title, std::string_view text, bool manager,
                  EchoClock::time_point now = EchoClock::now());

}  // namespace pelunox::inbound_ledger
