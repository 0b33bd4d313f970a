#include "events/bus.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pelunox::events {

const std::array<std::string_view, 39> GLOBAL_EVENT_TYPES = {
    "question.asked", "question.replied", "question.rejected",
    "session.created", "session.updated", "session.removed", "session.working", "session.idle",
    "session.compacted",
    "skill.setup.started", "skill.setup.log", "skill.setup.completed", "skill.setup.error",
    "skill.server.started", "skill.server.stopped", "skill.installed", "skill.updated", "skill.removed",
    "skill.feedback.received",
    "wisdom.proposal.new",
    "apptab.opened", "apptab.updated", "apptab.closed", "apptab.activated", "apptab.undocked",
    "apptab.docked",
    "group.updated", "group.message.new",
    "modules.updated", "debug.updated",
    "channels.updated", "input.message.routed",
    "routine.fired", "routine.status",
    "workflow.run.started", "workflow.run.waiting", "workflow.run.finished",
    "secretary.pipeline_started", "secretary.manager_pairing_started",
};

bool is_global_type(std::string_view type)
{
    for (auto t : GLOBAL_EVENT_TYPES)
        if (t.size() == type.size() && t == type)
            return true;
    return false;
}

struct Targets {
    // Only map lookups and non-blocking pushes happen under this lock, so a
    // plain mutex serves (publishers never wait on a reader).
    std::mutex mu;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Mailbox>>> queues;
    // Set while this thread holds `mu` of some bus: a reader that a push
    // resumes on the spot and that closes its queue then leaves the queue
    // to the target's next event instead of taking the lock again.
    static thread_local bool held;
};

thread_local bool Targets::held = false;

namespace {

// Holds a bus's per-target lock, marking the thread as holding it.
class TargetsLock {
public:
    explicit TargetsLock(Targets& t) : lock_(t.mu), was_held_(std::exchange(Targets::held, true)) {}
    ~TargetsLock() { Targets::held = was_held_; }
    TargetsLock(const TargetsLock&) = delete;
    TargetsLock& operator=(const TargetsLock&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    bool was_held_;
};

}  // namespace

void Receiver::close()
{
    if (!box_)
        return;
    box_->close_receiver();
    auto targets = std::exchange(targets_, {}).lock();
    if (!targets || Targets::held)
        return;
    TargetsLock lock(*targets);
    auto it = targets->queues.find(target_);
    if (it == targets->queues.end())
        return;
    std::erase(it->second, box_);
    if (it->second.empty())
        targets->queues.erase(it);
}

struct EventBus::Impl {
    // Per-target queues, shared with their receivers, which take their
    // queue off when they close.
    std::shared_ptr<Targets> targets = std::make_shared<Targets>();

    std::mutex global_mu;
    std::vector<std::weak_ptr<Mailbox>> global_listeners;

    std::mutex recorder_mu;
    std::shared_ptr<const Recorder> recorder;

    std::shared_ptr<const Recorder> current_recorder()
    {
        std::lock_guard lock(recorder_mu);
        return recorder;
    }

    // The recorder as an emit on this thread holds it while the event goes
    // out; set_recorder waits for every such hold of the one it replaces.
    struct RecorderHold {
        explicit RecorderHold(Impl& im) : recorder(im.current_recorder()) { ++depth; }
        ~RecorderHold() { --depth; }
        RecorderHold(const RecorderHold&) = delete;
        RecorderHold& operator=(const RecorderHold&) = delete;
        std::shared_ptr<const Recorder> recorder;
        // Emits under way on this thread (a recorder may emit in its turn).
        static thread_local int depth;
    };

    void broadcast(const EventPtr& e)
    {
        std::lock_guard lock(global_mu);
        auto& ls = global_listeners;
        size_t keep = 0;
        for (size_t i = 0; i < ls.size(); ++i) {
            auto box = ls[i].lock();
            if (!box || !box->push(e))
                continue;
            if (keep != i)
                ls[keep] = std::move(ls[i]);
            ++keep;
        }
        ls.resize(keep);
    }
};

thread_local int EventBus::Impl::RecorderHold::depth = 0;

EventBus::EventBus() : impl_(std::make_unique<Impl>()) {}
EventBus::~EventBus()
{
    // Streams still reading end when the bus goes.
    end_streams(*this);
}

void EventBus::set_recorder(Recorder recorder)
{
    std::shared_ptr<const Recorder> old;
    {
        std::lock_guard lock(impl_->recorder_mu);
        old =
            std::exchange(impl_->recorder, recorder ? std::make_shared<const Recorder>(std::move(recorder)) : nullptr);
    }
    // Calls of the old recorder under way on other threads end first, so
    // that what it captured may go as soon as this returns. Called from an
    // emit of this thread, the old one lives on until that emit ends.
    if (Impl::RecorderHold::depth > 0)
        return;
    while (old && old.use_count() > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Receiver subscribe(EventBus& bus, const std::string& target, std::size_t capacity)
{
    auto box = std::make_shared<Mailbox>(capacity);
    auto& im = bus.impl();
    TargetsLock lock(*im.targets);
    im.targets->queues[target].push_back(box);
    return Receiver(std::move(box), im.targets, target);
}

void unsubscribe(EventBus& bus, std::string_view target)
{
    std::vector<std::shared_ptr<Mailbox>> boxes;
    {
        auto& im = bus.impl();
        TargetsLock lock(*im.targets);
        auto it = im.targets->queues.find(std::string(target));
        if (it == im.targets->queues.end())
            return;
        boxes = std::move(it->second);
        im.targets->queues.erase(it);
    }
    for (auto& b : boxes)
        b->close_sender();
}

void end_streams(EventBus& bus)
{
    std::vector<std::shared_ptr<Mailbox>> boxes;
    auto& im = bus.impl();
    {
        TargetsLock lock(*im.targets);
        for (auto& [_, target_boxes] : im.targets->queues)
            boxes.insert(boxes.end(), target_boxes.begin(), target_boxes.end());
        im.targets->queues.clear();
    }
    {
        std::lock_guard lock(im.global_mu);
        for (auto& w : im.global_listeners)
            if (auto b = w.lock())
                boxes.push_back(std::move(b));
        im.global_listeners.clear();
    }
    for (auto& b : boxes)
        b->close_sender();
}

Receiver subscribe_global(EventBus& bus)
{
    auto box = std::make_shared<Mailbox>(kGlobalCapacity);
    auto& im = bus.impl();
    std::lock_guard lock(im.global_mu);
    im.global_listeners.push_back(box);
    return Receiver(std::move(box));
}

void emit(EventBus& bus, std::string_view target, std::string_view type, Json data)
{
    auto& im = bus.impl();
    EventBus::Impl::RecorderHold hold(im);
    const auto& recorder = hold.recorder;
    if (recorder)
        (*recorder)(target, type, data);

    auto event = std::make_shared<const Event>(Event{std::string(type), std::move(data)});
    {
        TargetsLock lock(*im.targets);
        auto it = im.targets->queues.find(std::string(target));
        if (it != im.targets->queues.end()) {
            auto& boxes = it->second;
            std::erase_if(boxes, [](const std::shared_ptr<Mailbox>& b) { return b->receiver_gone(); });
            // Each open queue gets the event; one that closed meanwhile
            // refuses it silently.
            for (auto& b : boxes)
                b->push(event);
            if (boxes.empty())
                im.targets->queues.erase(it);
        }
    }

    if (is_global_type(type)) {
        im.broadcast(event);
        if (recorder)
            (*recorder)(kGlobalTarget, event->type, event->data);
    }
}

void emit_global(EventBus& bus, std::string_view type, Json data)
{
    auto& im = bus.impl();
    EventBus::Impl::RecorderHold hold(im);
    if (hold.recorder)
        (*hold.recorder)(kGlobalTarget, type, data);
    im.broadcast(std::make_shared<const Event>(Event{std::string(type), std::move(data)}));
}

void broadcast_global(EventBus& bus, std::string_view type, Json data)
{
    bus.impl().broadcast(std::make_shared<const Event>(Event{std::string(type), std::move(data)}));
}

void emit_message_part(EventBus& bus, std::string_view target, std::string_view message_id, Json part)
{
    Json payload = Json::object();
    payload["message_id"] = std::string(message_id);
    payload["part"] = std::move(part);
    emit(bus, target, "message.part", std::move(payload));
}

void emit_message_update(EventBus& bus, std::string_view target, std::string_view message_id,
                         std::string_view content)
{
    Json payload = Json::object();
    payload["message_id"] = std::string(message_id);
    payload["content"] = std::string(content);
    emit(bus, target, "message.updated", std::move(payload));
}

std::size_t target_count(EventBus& bus)
{
    auto& im = bus.impl();
    TargetsLock lock(*im.targets);
    return im.targets->queues.size();
}

}  // namespace pelunox::events
