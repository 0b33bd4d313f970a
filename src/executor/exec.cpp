#include "executor/exec.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "core/error.hpp"
#include "executor/parser.hpp"
#include "executor/run.hpp"

namespace pelunox::executor {

namespace {

std::string mib_text(size_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

// Long-lived threads with large stacks that run interpreter jobs. Mapping
// and unmapping a big stack for every run costs milliseconds (page tables,
// TLB shootdowns), so threads are reused; an idle thread leaves after a
// minute. The pools live until the process ends.
class BigStackPool {
public:
    explicit BigStackPool(size_t stack_bytes) : stack_bytes_(stack_bytes) {}

    // Runs `fn` on a pool thread and waits for it; false when no thread
    // could be started.
    bool run(const std::function<void()>& fn)
    {
        Job job;
        job.fn = &fn;
        {
            std::lock_guard lock(mu_);
            if (!idle_.empty()) {
                Worker* w = idle_.back();
                idle_.pop_back();
                w->job = &job;
                w->cv.notify_one();
            } else if (!spawn(&job)) {
                return false;
            }
        }
        std::unique_lock lock(job.mu);
        job.cv.wait(lock, [&] { return job.done; });
        return true;
    }

    static BigStackPool& for_stack(size_t stack_bytes)
    {
        // Threads with big stacks, shared by every run in the process.
        static std::mutex mu;
        static auto* pools = new std::map<size_t, BigStackPool*>();
        std::lock_guard lock(mu);
        auto& pool = (*pools)[stack_bytes];
        if (!pool)
            pool = new BigStackPool(stack_bytes);
        return *pool;
    }

private:
    struct Job {
        const std::function<void()>* fn = nullptr;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    struct Worker {
        BigStackPool* pool;
        Job* job;
        std::condition_variable cv;
    };

    bool spawn(Job* first)
    {
        auto* w = new Worker{this, first, {}};
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            delete w;
            return false;
        }
        pthread_attr_setstacksize(&attr, stack_bytes_);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        int rc = pthread_create(&thread, &attr, &BigStackPool::worker_main, w);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete w;
            return false;
        }
        return true;
    }

    static void* worker_main(void* arg)
    {
        auto* w = static_cast<Worker*>(arg);
        w->pool->work(w);
        delete w;
        return nullptr;
    }

    void work(Worker* w)
    {
        for (;;) {
            Job* job = w->job;
            (*job->fn)();
            // Idle before the caller learns the job is done, so that its next
            // run finds this thread instead of starting one: a fresh thread
            // maps a new stack and starts with none of this one's reused
            // memory, which made runs in a row up to 1.4x slower at random.
            std::unique_lock lock(mu_);
            w->job = nullptr;
            idle_.push_back(w);
            {
                std::lock_guard done_lock(job->mu);
                job->done = true;
                job->cv.notify_one();
            }
            if (!w->cv.wait_for(lock, std::chrono::minutes(1), [&] { return w->job != nullptr; })) {
                idle_.erase(std::find(idle_.begin(), idle_.end(), w));
                return;
            }
        }
    }

    size_t stack_bytes_;
    std::mutex mu_;
    std::vector<Worker*> idle_;
};

}  // namespace

// ---- PythonExecutor --------------------------------------------------------

std::string PythonExecutor::exec_error(std::string_view message)
{
    return "Code execution error: " + std::string(message);
}

std::optional<Value> PythonExecutor::get_variable(std::string_view name) const
{
    auto it = variables_.find(std::string(name));
    if (it == variables_.end())
        return std::nullopt;
    return it->second;
}

void PythonExecutor::set_variable(std::string name, Value value) { variables_[std::move(name)] = std::move(value); }

Result<CodeOutput> PythonExecutor::execute(std::string_view code, ToolCallback callback)
{
    callback_ = std::move(callback);
    std::optional<Result<CodeOutput>> result;
    std::function<void()> job = [&] {
        try {
            result = run(code);
        } catch (const std::bad_alloc&) {
            result = fail(exec_error("out of memory"));
        } catch (const std::exception& e) {
            result = fail(exec_error(e.what()));
        } catch (...) {
            result = fail(exec_error("unexpected failure"));
        }
    };
    bool started = BigStackPool::for_stack(limits_.stack_bytes).run(job);
    callback_ = nullptr;
    if (!started)
        return fail(exec_error("could not start the interpreter thread"));
    return std::move(*result);
}

Result<CodeOutput> PythonExecutor::run(std::string_view code)
{
    status_.reset();
    StmtList program = TRY(parser::parse_code(code));

    MemoryBudget* budget = new MemoryBudget(limits_.max_memory_bytes);
    std::unique_ptr<MemoryBudget, void (*)(MemoryBudget*)> hold(budget, [](MemoryBudget* b) { b->release(); });
    MemoryScope scope(budget);

    CodeOutput out;
    {
        Run run(*this, *budget);
        TRY(run.execute(program));
        out.output = run.take_output();
        out.answer = std::move(run.answer);
        out.is_final = run.is_final;
    }
    out.status = std::move(status_);
    status_.reset();
    return out;
}

// ---- Run: variables, output, budgets ---------------------------------------

Failure::Failure(Error e) : e_(new Error(std::move(e))) {}

Failure::operator Error() &&
{
    Error e = std::move(*e_);
    free(e_);
    e_ = nullptr;
    return e;
}

void Failure::free(Error* e) noexcept { delete e; }

Run::Run(PythonExecutor& ex, MemoryBudget& budget) : ex_(ex), budget_(budget)
{
    meter.limit = ex.limits_.max_steps;
}

Run::~Run() { budget_.sub(output_bytes_); }

Result<void> Run::execute(const StmtList& program)
{
    for (const Stmt& s : program) {
        Flow flow = TRY(exec_stmt(s));
        if (flow.kind == Flow::Kind::Stop)
            break;
    }
    return ok();
}

void Run::add_output(std::string line)
{
    output_bytes_ += line.size() + 1;
    budget_.add(line.size() + 1);
    output_.push_back(std::move(line));
}

std::string Run::take_output()
{
    std::string out;
    out.reserve(output_bytes_);
    for (size_t i = 0; i < output_.size(); ++i) {
        if (i)
            out += '\n';
        out += output_[i];
    }
    return out;
}

int32_t Run::new_slot(const std::string& name, int32_t& cache)
{
    auto [it, inserted] = slot_index_.try_emplace(name, static_cast<int32_t>(slots_.size()));
    if (inserted) {
        slot_ptrs_.push_back(&slots_.emplace_back());
        defined_.push_back(false);
    }
    cache = it->second;
    return cache;
}

const Value* Run::lookup_executor(const std::string& name) const
{
    auto it = ex_.variables_.find(name);
    return it == ex_.variables_.end() ? nullptr : &it->second;
}

Fail Run::fatal(std::string message)
{
    fatal_ = true;
    return Fail(Failure(Error(std::move(message))));
}

Fail Run::too_deep() { return fatal("Expression nested too deeply"); }

Fail Run::steps_exceeded()
{
    return fatal(fmt::format("Step limit exceeded: the code ran more than {} steps", meter.limit));
}

Fail Run::memory_exceeded()
{
    return fatal(fmt::format("Memory limit exceeded: texts, lists and dicts would need more than {}",
                             mib_text(budget_.max())));
}

Res<Value> Run::checked(Value v)
{
    TRY(check_depth(v));
    return v;
}

Fail Run::depth_exceeded()
{
    return fatal(
        fmt::format("Value nesting too deep: lists and dicts nested more than {} levels", ex_.limits_.max_value_depth));
}

Res<std::string> Run::display(const Value& v)
{
    std::string out;
    size_t room = budget_.exceeded() ? 0 : budget_.max() - budget_.live();
    if (!v.display_to(out, room, meter))
        return meter.exhausted() ? steps_exceeded() : memory_exceeded();
    return out;
}

Res<std::string> Run::join_display(const std::vector<Value>& values, std::string_view sep)
{
    std::string out;
    size_t room = budget_.exceeded() ? 0 : budget_.max() - budget_.live();
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) {
            if (out.size() + sep.size() > room)
                return memory_exceeded();
            out += sep;
        }
        if (values[i].is_str()) {
            // A text is its own printable form: written here, charged and
            // checked as display_to does.
            if (!meter.tick()) [[unlikely]]
                return steps_exceeded();
            const std::string& text = values[i].str_value();
            if (out.size() + text.size() > room) [[unlikely]]
                return memory_exceeded();
            out += text;
        } else if (!values[i].display_to(out, room, meter)) {
            return meter.exhausted() ? steps_exceeded() : memory_exceeded();
        }
    }
    return out;
}

// ---- tool names ------------------------------------------------------------

namespace exec {

namespace {

constexpr std::array<std::string_view, 54> kToolNames = {
    "fs", "git", "mem", "codec", "media", "skill", "memory", "browser", "channel", "run_bash",
    "ask_user", "datetime", "time_now", "delegate", "subagent", "read_file", "edit_file", "todowrite",
    "web_fetch", "run_tests", "ocr_image", "write_file", "search_web", "diag_check", "verify_fix",
    "guard_mask", "sidebar_tab", "issues_find", "group_notes", "guard_check", "chat_search",
    "debug_revert", "learn_lesson", "final_answer", "rank_suspects", "download_file", "read_document",
    "list_directory", "debug_snapshot", "start_workflow", "generate_image", "text_to_speech",
    "switch_persona", "coverage_report", "persian_entities", "persian_finglish", "workspace_search",
    "transcribe_audio", "persian_validators", "persian_date_convert", "workspace_index_status",
    "group_tasks", "group_events", "office",
};

}  // namespace

bool is_tool_name(std::string_view name, const PluginToolLookup& plugins)
{
    if (name.size() >= 4 && name.substr(0, 4) == "mcp_")
        return true;
    if (plugins && plugins(name))
        return true;
    for (std::string_view t : kToolNames)
        if (t == name)
            return true;
    return false;
}

}  // namespace exec

}  // namespace pelunox::executor
