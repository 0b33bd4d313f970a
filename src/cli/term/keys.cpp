/*
 * Cuts a raw terminal byte stream into key and paste events. feed only appends to buf_; next calls
 * decode_one until an event is queued in ready_ or more bytes are needed. decode_one removes what
 * it has understood from the front of buf_, and calls itself for input prefixed with ESC. When a
 * sequence is cut it returns false and leaves the bytes for a later feed, unless flush has set
 * flushing_, which makes it settle for what is there.
 */
#include "cli/term/keys.hpp"

#include <vector>

#include "core/text/utf8.hpp"

namespace pelunox::cli::term {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

Mods mods_from_param(unsigned m)
{
    Mods out;
    // The parameter is 1 plus a bit mask, so 0 and 1 both mean no modifier. 5 leaves 4, which is
    // Ctrl; 6 leaves 5, which is Shift and Ctrl.
    if (m < 2)
        return out;
    unsigned bits = m - 1;
    out.shift = (bits & 1) != 0;
    out.alt = (bits & 2) != 0;
    out.ctrl = (bits & 4) != 0;
    return out;
}

// The result has at least one element, so callers may read p[0] unchecked: an empty text gives
// {0}. "1;5" gives {1, 5}, and "1;5:3" stops at the colon and gives {1, 5, 0}. Other bytes are
// passed over.
std::vector<unsigned> csi_params(std::string_view p)
{
    std::vector<unsigned> out;
    unsigned cur = 0;
    bool any = false;
    for (char c : p) {
        if (c >= '0' && c <= '9') {
            cur = cur * 10 + static_cast<unsigned>(c - '0');
            any = true;
        } else if (c == ';' || c == ':') {
            out.push_back(any ? cur : 0);
            cur = 0;
            any = false;
            if (c == ':')
                break;  // sub-parameters (event types) are not looked at
        }
    }
    out.push_back(any ? cur : 0);
    return out;
}

std::optional<Key> tilde_key(unsigned n)
{
    switch (n) {
    case 1: case 7: return Key::of(KeyCode::Home);
    case 4: case 8: return Key::of(KeyCode::End);
    case 2: return Key::of(KeyCode::Insert);
    case 3: return Key::of(KeyCode::Delete);
    case 5: return Key::of(KeyCode::PageUp);
    case 6: return Key::of(KeyCode::PageDown);
    default: break;
    }
    // The index gives the function key, since the numbers have gaps at 16 and 22: 15 is at index 4
    // and means F5, 17 is at index 5 and means F6.
    static const unsigned kFn[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (unsigned i = 0; i < 12; ++i)
        if (kFn[i] == n)
            return Key{KeyCode::F, 0, static_cast<uint8_t>(i + 1), {}};
    return std::nullopt;
}

std::optional<Key> final_key(char f)
{
    switch (f) {
    case 'A': return Key::of(KeyCode::Up);
    case 'B': return Key::of(KeyCode::Down);
    case 'C': return Key::of(KeyCode::Right);
    case 'D': return Key::of(KeyCode::Left);
    case 'H': return Key::of(KeyCode::Home);
    case 'F': return Key::of(KeyCode::End);
    case 'P': return Key{KeyCode::F, 0, 1, {}};
    case 'Q': return Key{KeyCode::F, 0, 2, {}};
    case 'R': return Key{KeyCode::F, 0, 3, {}};
    case 'S': return Key{KeyCode::F, 0, 4, {}};
    case 'Z': return Key::of(KeyCode::Tab, Mods{true, false, false});
    default: return std::nullopt;
    }
}

// A single byte below 0x80 as a key (no ESC).
Key byte_key(unsigned char b)
{
    if (b == '\r')
        return Key::of(KeyCode::Enter);
    // The Enter key sends "\r" in raw mode, so "\n" counts as Ctrl+J. These single tests must
    // precede the range test below, which would turn "\r" and Tab into Ctrl+M and Ctrl+I.
    if (b == '\n')
        return Key::character(U'j', Mods{false, true, false});
    if (b == '\t')
        return Key::of(KeyCode::Tab);
    if (b == 0x7f || b == 0x08)
        return Key::of(KeyCode::Backspace);
    if (b == 0)
        return Key::of(KeyCode::Null);
    if (b < 0x20) {
        // 0x03 becomes Ctrl+C. From 0x1c on the keys are digits: 0x1c is Ctrl+4 and 0x1f is
        // Ctrl+7.
        if (b <= 0x1a)
            return Key::character(static_cast<char32_t>('a' + b - 1), Mods{false, true, false});
        return Key::character(static_cast<char32_t>('4' + b - 0x1c), Mods{false, true, false});
    }
    return Key::character(b);
}

Event key_event(Key k)
{
    Event e;
    e.kind = Event::Kind::Key;
    e.key = k;
    return e;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) { buf_.append(bytes); }

std::optional<Event> KeyDecoder::next()
{
    // Loops because decode_one can succeed without queuing an event, as for a paste start or an
    // unknown sequence.
    while (ready_.empty()) {
        if (buf_.empty() || !decode_one())
            break;
    }
    if (ready_.empty())
        return std::nullopt;
    Event e = std::move(ready_.front());
    ready_.pop_front();
    return e;
}

void KeyDecoder::flush()
{
    // An open paste is left alone, so a pause in the middle of it does not cut it in two.
    if (in_paste_ || buf_.empty())
        return;
    flushing_ = true;
    while (!buf_.empty() && decode_one()) {
    }
    flushing_ = false;
}

// Decodes one event from the front of buf_; false when more bytes are needed.
bool KeyDecoder::decode_one()
{
    if (in_paste_) {
        // The marker has 6 bytes, so up to 5 are held back when it is not found. A marker split
        // between two reads is then whole in buf_ on a later call.
        size_t end = buf_.find(kPasteEnd);
        if (end == std::string::npos) {
            // Keep a tail that may begin the end marker.
            size_t keep = std::min(buf_.size(), kPasteEnd.size() - 1);
            paste_.append(buf_, 0, buf_.size() - keep);
            buf_.erase(0, buf_.size() - keep);
            return false;
        }
        paste_.append(buf_, 0, end);
        buf_.erase(0, end + kPasteEnd.size());
        in_paste_ = false;
        Event e;
        e.kind = Event::Kind::Paste;
        e.text = std::move(paste_);
        paste_.clear();
        ready_.push_back(std::move(e));
        return true;
    }
    auto b = static_cast<unsigned char>(buf_[0]);
    if (b != 0x1b) {
        if (b < 0x80) {
            ready_.push_back(key_event(byte_key(b)));
            buf_.erase(0, 1);
            return true;
        }
        Utf8Char ch = utf8_decode(buf_, 0);
        // The lead byte tells the length: 0xe2 with one byte after it needs 3 and waits, while a
        // stray continuation byte needs 1 and is taken at once. Under flush the incomplete
        // character is decoded as it stands.
        if (!ch.valid && buf_.size() < 4 && !flushing_) {
            // Possibly a character cut between two reads.
            size_t need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
            if (buf_.size() < need)
                return false;
        }
        ready_.push_back(key_event(Key::character(ch.code)));
        buf_.erase(0, ch.size);
        return true;
    }
    // ESC
    if (buf_.size() == 1) {
        // A lone ESC may be the Esc key or the start of a sequence; only flush settles it.
        if (!flushing_)
            return false;
        ready_.push_back(key_event(Key::of(KeyCode::Esc)));
        buf_.clear();
        return true;
    }
    char second = buf_[1];
    if (second == '[' || second == 'O') {
        // CSI: parameters 0x30-0x3f, intermediates 0x20-0x2f, final 0x40-0x7e.
        size_t i = 2;
        if (second == '[') {
            while (i < buf_.size() && static_cast<unsigned char>(buf_[i]) >= 0x20 &&
                   static_cast<unsigned char>(buf_[i]) <= 0x3f)
                ++i;
        } else {
            while (i < buf_.size() && buf_[i] >= '0' && buf_[i] <= '9')
                ++i;
        }
        if (i >= buf_.size()) {
            if (!flushing_)
                return false;
            // A cut sequence: ESC becomes Alt on the byte after it.
            ready_.push_back(key_event(Key::character(static_cast<unsigned char>(second), Mods{false, false, true})));
            // Only ESC and the byte after it go. Parameter bytes stay and are read as plain
            // characters: a flushed ESC "[1" gives Alt+[ and then 1.
            buf_.erase(0, 2);
            return true;
        }
        char fin = buf_[i];
        std::string params(buf_, 2, i - 2);
        buf_.erase(0, i + 1);
        auto p = csi_params(params);
        // No event yet: the following bytes collect in paste_ until the end marker arrives.
        if (second == '[' && fin == '~' && p[0] == 200) {
            in_paste_ = true;
            return true;
        }
        std::optional<Key> k = fin == '~' ? tilde_key(p[0]) : final_key(fin);
        if (!k)
            return true;  // unknown sequence: dropped whole
        // The modifier is the second parameter, or the only one in the ESC O form: ESC "[1;5A" is
        // Ctrl+Up and ESC "O5P" is Ctrl+F1.
        unsigned m = p.size() >= 2 ? p[1] : (second == 'O' && !params.empty() ? p[0] : 0);
        Mods extra = mods_from_param(m);
        // Merged rather than assigned, because ESC "[Z" already carries Shift without any
        // parameter.
        k->mods.shift = k->mods.shift || extra.shift;
        k->mods.alt = extra.alt;
        k->mods.ctrl = extra.ctrl;
        ready_.push_back(key_event(*k));
        return true;
    }
    if (second == 0x1b) {
        // ESC ESC: the first is the Esc key; an Alt-prefixed sequence follows.
        if (buf_.size() >= 3 && (buf_[2] == '[' || buf_[2] == 'O')) {
            buf_.erase(0, 1);
            size_t before = ready_.size();
            if (!decode_one()) {
                // Puts the removed ESC back, so the next attempt sees the same bytes again.
                buf_.insert(0, 1, '\x1b');
                return false;
            }
            // The inner call may have queued nothing; back() would then be an older event or not
            // exist at all.
            if (ready_.size() > before)
                ready_.back().key.mods.alt = true;
            return true;
        }
        ready_.push_back(key_event(Key::of(KeyCode::Esc)));
        buf_.erase(0, 1);
        return true;
    }
    // Alt + the key of the next byte or character.
    buf_.erase(0, 1);
    // The recursion lets Alt combine with whatever byte_key or the UTF-8 branch yields: ESC "x" is
    // Alt+x, and ESC before a cut character waits for its rest.
    size_t before = ready_.size();
    if (!decode_one()) {
        buf_.insert(0, 1, '\x1b');
        return false;
    }
    if (ready_.size() > before && ready_.back().kind == Event::Kind::Key)
        ready_.back().key.mods.alt = true;
    return true;
}

}  // namespace pelunox::cli::term
