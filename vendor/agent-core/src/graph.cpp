/*
 * Turns commit history into segments, and walks it in log order without building them.
 * Graph::from_tips works in passes: it reads the parents of all reachable commits into where_,
 * cuts runs out of that table, links each segment's last commit to the segments of its parents,
 * then numbers the layers. walk_in_log_order cuts its runs by the same rules but reads parents
 * only as it goes. Both get parents from a ParentReader, whose instances share one process-wide
 * table of parents behind a mutex. The traversals keep explicit stacks, so a long history does not
 * deepen the call stack.
 */
#include "agent-core/src/graph.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <git2.h>

#include "agent-core/src/commit_graph_file.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::graph {
namespace {

using OdbPtr = GitPtr<git_odb, &Libgit2::odb_free>;
using OdbObjectPtr = GitPtr<git_odb_object, &Libgit2::odb_object_free>;

// Reads parent ids from git's commit-graph file where it holds the commit,
// else straight from the raw commit objects: a graph reads its whole
// history, and decoding every commit in full costs several times as much.
// Anything that is not a plain commit goes to merge::commit_parents, which
// gives the answer or the error.
class ParentReader {
public:
    explicit ParentReader(const AgentRepo& repo) : repo_(repo)
    {
        git_odb* odb = nullptr;
        // The database has to be in place before load_rewritten_parents runs, because that reads
        // replacement commits through it. If it cannot be had, odb_ stays null and read_parents
        // goes to merge::commit_parents.
        if (git2().repository_odb(&odb, repo.raw()) == 0)
            odb_.reset(odb);
        // The common folder differs from the git folder in a linked worktree, where objects,
        // grafts and packed references belong to the main repository.
        const char* common = git2().repository_commondir(repo.raw());
        const std::filesystem::path common_dir = common ? std::filesystem::path(common) : repo.git_dir();
        file_ = CommitGraphFile::open(common_dir / "objects");
        load_rewritten_parents(common_dir);
    }

    // Sources are asked in order of authority, then cost: this repository's rewrites, the
    // commit-graph file, the process-wide table, and last the object itself. Rewrites must come
    // first, since the other sources hold the recorded parents. They also return before remember,
    // which keeps one repository's grafts out of the table that others share.
    Result<std::vector<ObjectId>> parents(const ObjectId& id)
    {
        if (!rewritten_.empty())
            if (auto it = rewritten_.find(id); it != rewritten_.end())
                return it->second;
        if (file_)
            if (auto listed = file_->parents(id))
                return std::move(*listed);
        if (auto known = known_parents(id))
            return std::move(*known);
        auto read = read_parents(id);
        if (read)
            remember(id, *read);
        return read;
    }

private:
    // The parents git shows in place of the recorded ones: none at a
    // shallow clone's boundary (".git/shallow"), those of a graft
    // ("info/grafts") and those of the replacement a replace reference
    // names (unless GIT_NO_REPLACE_OBJECTS is set, as git reads it).
    void load_rewritten_parents(const std::filesystem::path& common_dir)
    {
        auto each_line = [](const std::filesystem::path& file, const auto& take) {
            // A file that cannot be opened simply yields no lines, which is the usual case for a
            // repository without grafts or a shallow boundary.
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                if (!line.empty() && line[0] != '#')
                    take(line);
        };
        each_line(common_dir / "info" / "grafts", [&](const std::string& line) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            auto id = ObjectId::parse(word);
            if (!id)
                return;
            std::vector<ObjectId> parents;
            // The first word is the commit and the rest are its parents. A line holding only the
            // commit stores an empty list and so makes it a root.
            while (words >> word)
                if (auto parent = ObjectId::parse(word))
                    parents.push_back(*parent);
            rewritten_[*id] = std::move(parents);
        });
        // Replace references are looked for only where they can be: a
        // listing of every reference would cost a log more than its walk.
        auto may_replace = [&] {
            std::error_code ec;
            if (std::filesystem::exists(common_dir / "refs" / "replace", ec))
                return true;
            // References can be packed with no loose folder left, so the packed file is searched
            // as well.
            std::ifstream packed(common_dir / "packed-refs");
            for (std::string line; std::getline(packed, line);)
                if (line.find(" refs/replace/") != std::string::npos)
                    return true;
            return false;
        };
        if (!std::getenv("GIT_NO_REPLACE_OBJECTS") && may_replace()) {
            git_reference_iterator* raw = nullptr;
            if (git2().reference_iterator_glob_new(&raw, repo_.raw(), "refs/replace/*") == 0) {
                ReferenceIteratorPtr it(raw);
                git_reference* ref = nullptr;
                while (git2().reference_next(&ref, it.get()) == 0) {
                    ReferencePtr owned(ref);
                    std::string_view name = git2().reference_name(ref);
                    // The last part of the reference name is the replaced commit's id, and the
                    // reference's target is the replacement.
                    auto replaced = ObjectId::parse(name.substr(name.rfind('/') + 1));
                    if (!replaced || git2().reference_type(ref) != GIT_REFERENCE_DIRECT)
                        continue;
                    // read_parents is called rather than parents, so a graft or another
                    // replacement of the replacement itself is not followed. If the read fails, no
                    // entry is made and the commit keeps its recorded parents.
                    if (auto parents = read_parents(from_git_oid(git2().reference_target(ref))))
                        rewritten_[*replaced] = std::move(*parents);
                }
            }
        }
        each_line(common_dir / "shallow", [&](const std::string& line) {
            if (auto id = ObjectId::parse(line))
                rewritten_[*id] = {};
        });
    }

    // A commit's parents are part of its id, so what was read once holds
    // for good, in every repository: the process keeps it, and a history
    // read again (a log, the branch graph) costs no object reads.
    static constexpr size_t kept_at_most = 1'000'000;
    // The mutex and the table are function-local statics, so they are made on first use, and C++
    // makes that initialisation thread-safe.
    static std::shared_mutex& known_mutex()
    {
        static std::shared_mutex mutex;
        return mutex;
    }
    static std::unordered_map<ObjectId, std::vector<ObjectId>>& known()
    {
        static std::unordered_map<ObjectId, std::vector<ObjectId>> table;
        return table;
    }
    static std::optional<std::vector<ObjectId>> known_parents(const ObjectId& id)
    {
        std::shared_lock lock(known_mutex());
        auto it = known().find(id);
        if (it == known().end())
            return std::nullopt;
        // Returned as a copy made under the lock: another thread may clear the table as soon as
        // the lock is released.
        return it->second;
    }
    static void remember(const ObjectId& id, const std::vector<ObjectId>& parents)
    {
        std::unique_lock lock(known_mutex());
        // A full table is emptied outright instead of evicting single entries. That costs only
        // repeated reads, since entries can always be read again.
        if (known().size() >= kept_at_most)
            known().clear();
        // Two threads may have read the same commit at once; the first entry stays, and the second
        // would be equal.
        known().try_emplace(id, parents);
    }

    // Takes the cheap path through the raw object when it is a commit that parses. A failed read,
    // another object type or a malformed header all fall through to merge::commit_parents, and a
    // half-filled list is dropped with its scope.
    Result<std::vector<ObjectId>> read_parents(const ObjectId& id)
    {
        if (odb_) {
            git_oid oid = to_git_oid(id);
            git_odb_object* raw = nullptr;
            if (git2().odb_read(&raw, odb_.get(), &oid) == 0) {
                OdbObjectPtr object(raw);
                std::vector<ObjectId> out;
                if (git2().odb_object_type(object.get()) == GIT_OBJECT_COMMIT &&
                    parse(std::string_view(static_cast<const char*>(git2().odb_object_data(object.get())),
                                           git2().odb_object_size(object.get())),
                          out))
                    return out;
            }
        }
        return merge::commit_parents(repo_, id);
    }

    // "tree <hex>\n" followed by "parent <hex>\n" lines.
    static bool parse(std::string_view data, std::vector<ObjectId>& out)
    {
        auto next_line = [&data]() {
            size_t nl = data.find('\n');
            std::string_view line = data.substr(0, nl);
            // Drops the line with its newline. A last line without one empties the data, so the
            // caller's loop ends.
            data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
            return line;
        };
        if (!next_line().starts_with("tree "))
            return false;
        // Parent lines directly follow the tree line in a commit object, so the first line of
        // another kind ends the list and the message is never scanned. A root commit returns true
        // with an empty list.
        while (data.starts_with("parent ")) {
            auto id = ObjectId::parse(next_line().substr(7));
            if (!id)
                return false;
            out.push_back(*id);
        }
        return true;
    }

    const AgentRepo& repo_;
    OdbPtr odb_;
    std::optional<CommitGraphFile> file_;
    std::unordered_map<ObjectId, std::vector<ObjectId>> rewritten_;
};

}  // namespace

Result<Graph> Graph::from_tips(const AgentRepo& repo, std::span<const std::pair<std::string, ObjectId>> tips,
                              Reach reach)
{
    Graph g;
    // Parents of every commit reachable from the tips, each read once; the
    // same table later records each commit's segment.
    ParentReader reader(repo);
    auto& table = g.where_;
    std::vector<ObjectId> stack;
    for (const auto& tip : tips)
        stack.push_back(tip.second);
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        // The entry is made before its parents are read, so a commit reached along several paths
        // is read and expanded once.
        auto [slot, inserted] = table.try_emplace(id);
        if (!inserted)
            continue;
        slot->second.parents = TRY(reader.parents(id));
        stack.insert(stack.end(), slot->second.parents.begin(), slot->second.parents.end());
    }

    std::unordered_map<ObjectId, std::vector<RefInfo>> tips_at;
    for (const auto& [name, id] : tips) {
        // Several tips may share a commit. They are kept in the order given, and the first one
        // later names the segment.
        tips_at[id].push_back({name, id});
        table[id].tip = true;
    }

    // One run from `start`: follows single parents until a merge, a root, a
    // commit already in a segment or another tip.
    auto add_run = [&](const ObjectId& start) {
        std::vector<Commit> run;
        // Pointers to elements of an unordered_map survive rehashing, so at and next stay valid
        // while the table is used.
        Place* at = &table[start];
        ObjectId id = start;
        for (;;) {
            // The tip test waits until the run holds a commit, because a run normally starts at a
            // tip. A start that is already in a segment leaves the run empty, so a second tip at
            // the same commit adds no segment.
            if (at->in_segment() || (at->tip && !run.empty()))
                break;
            Commit c;
            c.id = id;
            // Each commit lands in one segment, so its parent list moves there.
            c.parents = std::move(at->parents);
            if (at->tip)
                c.refs = tips_at.at(id);
            else
                c.flags = CommitFlags::NotInRemote;
            // The segment is appended only after the loop, so its future index is the present node
            // count; s.id below must take the same value.
            at->segment = static_cast<uint32_t>(g.nodes_.size());
            at->index = static_cast<uint32_t>(run.size());
            run.push_back(std::move(c));
            const auto& parents = run.back().parents;
            // A merge or a root still belongs to the run, as its last commit. With c3 -> c2 -> m
            // and m having two parents, the segment is c3, c2, m.
            if (parents.size() != 1)
                break;
            Place* next = &table[parents[0]];
            // Stopping before a tip leaves that commit to start its own segment, whatever order
            // the tips come in.
            if (next->in_segment() || next->tip)
                break;
            at = next;
            id = parents[0];
        }
        if (run.empty())
            return;
        Segment s;
        s.id = static_cast<uint32_t>(g.nodes_.size());
        if (auto named = tips_at.find(run.front().id); named != tips_at.end())
            s.ref_info = named->second.front();
        s.commits = std::move(run);
        g.nodes_.push_back(std::move(s));
    };
    for (const auto& tip : tips)
        add_run(tip.second);
    if (reach == Reach::EveryCommit) {
        // The commits no tip's run holds (the other parents of merges, and
        // the history below them) get runs of their own, without a name,
        // taken in the order the segments ask for them.
        for (size_t n = 0; n < g.nodes_.size(); ++n) {
            // A copy is needed: add_run appends to nodes_, which may move the segments and leave a
            // reference dangling.
            std::vector<ObjectId> wanted = g.nodes_[n].commits.back().parents;
            for (const ObjectId& parent : wanted) {
                auto it = table.find(parent);
                if (it != table.end() && !it->second.in_segment())
                    add_run(parent);
            }
        }
    }

    g.outgoing_.resize(g.nodes_.size());
    for (const Segment& s : g.nodes_) {
        const Commit& last = s.commits.back();
        for (size_t j = 0; j < last.parents.size(); ++j) {
            auto it = g.where_.find(last.parents[j]);
            // With Reach::TipRuns a parent may have been read without belonging to a segment; such
            // a parent gets no edge.
            if (it == g.where_.end() || !it->second.in_segment())
                continue;
            // The index is taken before the push, so it names the edge about to be added.
            g.outgoing_[s.id].push_back(g.edges_.size());
            g.edges_.push_back({s.id, it->second.segment, Edge{s.commits.size() - 1, 0, j}});
        }
    }

    // Sources come first in topological order, so each segment's entering
    // edges are settled when it is reached.
    std::vector<std::vector<uint32_t>> sources(g.nodes_.size());
    for (const GraphEdge& e : g.edges_)
        sources[e.target].push_back(e.source);
    for (uint32_t n : topo_order_of(g)) {
        size_t gen = 0;
        for (uint32_t src : sources[n])
            gen = std::max(gen, g.nodes_[src].generation);
        // One more than the highest source, so a segment nobody enters gets 1. For edges 0->1,
        // 0->2 and 2->1 the order is 0, 2, 1 and the generations are 1, 2, 3 in that order.
        g.nodes_[n].generation = gen + 1;
    }
    return g;
}

Result<void> walk_in_log_order(const AgentRepo& repo, std::span<const std::pair<std::string, ObjectId>> tips,
                               const std::function<Result<bool>(const ObjectId&)>& visit)
{
    ParentReader reader(repo);
    // All tips must be known before the first run starts, since a run has to stop ahead of a tip
    // that is listed later.
    std::unordered_set<ObjectId> tip_ids;
    for (const auto& tip : tips)
        tip_ids.insert(tip.second);
    std::unordered_set<ObjectId> in_run;
    // The parents of each run's last commit, for the history below.
    std::vector<std::vector<ObjectId>> ends;
    for (const auto& tip : tips) {
        ObjectId id = tip.second;
        if (in_run.contains(id))
            continue;
        for (bool first = true;; first = false) {
            if (in_run.contains(id) || (!first && tip_ids.contains(id)))
                break;
            in_run.insert(id);
            // The visit comes before the parents are read, so stopping here costs no read for this
            // commit. Stopping counts as success.
            if (TRY(visit(id)))
                return ok();
            std::vector<ObjectId> parents = TRY(reader.parents(id));
            // The parents are saved even when the next commit belongs to another run; the filter
            // below drops those already visited.
            if (parents.size() != 1 || in_run.contains(parents[0]) || tip_ids.contains(parents[0])) {
                ends.push_back(std::move(parents));
                break;
            }
            id = parents[0];
        }
    }
    std::vector<ObjectId> stack;
    // Pushed in reverse, so the first run's first parent ends up on top. Ends {a, b} and {c} are
    // pushed as c, b, a and popped as a, b, c.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end)
        for (auto p = end->rbegin(); p != end->rend(); ++p)
            if (!in_run.contains(*p))
                stack.push_back(*p);
    // The runs' commits count as seen, so the walk below neither visits them again nor passes
    // through them.
    std::unordered_set<ObjectId> seen = std::move(in_run);
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        // A commit can be pushed by several children before it is popped, so the check at the push
        // alone would not prevent a second visit.
        if (!seen.insert(id).second)
            continue;
        if (TRY(visit(id)))
            return ok();
        std::vector<ObjectId> parents = TRY(reader.parents(id));
        for (auto p = parents.rbegin(); p != parents.rend(); ++p)
            if (!seen.contains(*p))
                stack.push_back(*p);
    }
    return ok();
}

std::vector<const Segment*> Graph::segments() const
{
    // The pointers lead into nodes_, so they must not outlive the graph.
    std::vector<const Segment*> out;
    out.reserve(nodes_.size());
    for (const Segment& s : nodes_)
        out.push_back(&s);
    return out;
}

const Commit* Graph::find_commit(const ObjectId& id) const
{
    auto it = where_.find(id);
    // where_ also knows commits that were read but given no segment; those count as not found.
    if (it == where_.end() || !it->second.in_segment())
        return nullptr;
    return &nodes_[it->second.segment].commits[it->second.index];
}

// A depth-first walk that emits a node after all its targets, then reverses the result. Each node
// is pushed twice: unexpanded to push its targets, then expanded to be emitted once they are done.
std::vector<uint32_t> topo_order_of(const Graph& graph)
{
    size_t n = graph.nodes_.size();
    std::vector<char> emitted(n, 0);
    std::vector<uint32_t> order;
    order.reserve(n);
    std::vector<std::pair<uint32_t, bool>> stack;
    for (uint32_t start = 0; start < n; ++start) {
        if (emitted[start])
            continue;
        stack.push_back({start, false});
        while (!stack.empty()) {
            auto [node, expanded] = stack.back();
            stack.pop_back();
            if (expanded) {
                if (!emitted[node]) {
                    emitted[node] = 1;
                    order.push_back(node);
                }
                continue;
            }
            // A node may be waiting on the stack more than once when several sources lead to it;
            // the later copies are dropped here.
            if (emitted[node])
                continue;
            stack.push_back({node, true});
            for (size_t e : graph.outgoing_[node]) {
                uint32_t target = graph.edges_[e].target;
                if (!emitted[target])
                    stack.push_back({target, false});
            }
        }
    }
    std::reverse(order.begin(), order.end());
    return order;
}

void collect_ancestors(const Graph& graph, const ObjectId& start, std::unordered_set<ObjectId>& out)
{
    std::vector<ObjectId> stack{start};
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        if (!out.insert(id).second)
            continue;
        // An id that no segment holds is still added to the set, but the walk ends there because
        // its parents are not at hand.
        if (const Commit* c = graph.find_commit(id))
            stack.insert(stack.end(), c->parents.begin(), c->parents.end());
    }
}

// Collects everything behind base first, then walks from tip in post-order around that set. If tip
// merges p and q, in that order, and both have base as parent, the result is q, p, tip. When base
// is tip or a descendant of it, the result is empty.
std::vector<ObjectId> Graph::commits_between(const ObjectId& base, const ObjectId& tip) const
{
    std::unordered_set<ObjectId> excluded;
    collect_ancestors(*this, base, excluded);
    std::unordered_set<ObjectId> emitted;
    std::vector<ObjectId> result;
    std::vector<std::pair<ObjectId, bool>> stack{{tip, false}};
    while (!stack.empty()) {
        auto [id, expanded] = stack.back();
        stack.pop_back();
        if (excluded.contains(id))
            continue;
        if (expanded) {
            if (emitted.insert(id).second)
                result.push_back(id);
            continue;
        }
        if (emitted.contains(id))
            continue;
        stack.push_back({id, true});
        // An id outside the segments is listed all the same, without ancestors of its own.
        if (const Commit* c = find_commit(id)) {
            for (const ObjectId& p : c->parents)
                if (!excluded.contains(p) && !emitted.contains(p))
                    stack.push_back({p, false});
        }
    }
    return result;
}

}  // namespace pelunox::agent_core::graph
