/*
 * Answers which parents a commit has from git's commit-graph files, without reading the commit
 * objects. open() maps and checks the layers once and numbers their commits consecutively from the
 * bottom layer up; parents() then finds an id by binary search and has id_at() turn the stored
 * positions back into ids. Each layer shares ownership of its mapping, because its table pointers
 * lead straight into the mapped bytes. A failed check gives nothing rather than a partial list.
 */
#include "agent-core/src/commit_graph_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace pelunox::agent_core {

namespace {

constexpr size_t kIdSize = 20;                  // SHA-1, the only hash read here
constexpr size_t kDataSize = kIdSize + 16;      // tree, two parents, generation and time
// Stands for an absent parent. Real positions stay below it, since open() refuses a chain with
// that many commits.
constexpr uint32_t kNoParent = 0x70000000;
constexpr uint32_t kMoreParents = 0x80000000;  // in the second parent: an index into the edges
constexpr uint32_t kLastEdge = 0x80000000;

// Numbers in the file are big-endian, so they are put together byte by byte: 00 00 01 02 gives
// 258.
uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

}  // namespace

// A file mapped for reading, unmapped with its last user.
struct CommitGraphFile::Mapping {
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    ~Mapping()
    {
        if (bytes)
            ::munmap(const_cast<unsigned char*>(bytes), size);
    }
};

namespace {

std::shared_ptr<const CommitGraphFile::Mapping> map_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    void* at = MAP_FAILED;
    // mmap refuses a length of 0, so an empty file is turned away beforehand.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // The descriptor is closed by now; a mapping stays valid without it.
    if (at == MAP_FAILED)
        return nullptr;
    auto out = std::make_shared<CommitGraphFile::Mapping>();
    out->bytes = static_cast<const unsigned char*>(at);
    out->size = static_cast<size_t>(st.st_size);
    return out;
}

// One layer, checked throughout so that no read below leaves the file: the
// header, the chunk table, and the sizes of the chunks it names.
std::optional<CommitGraphFile::Layer> read_layer(const std::filesystem::path& path, uint32_t bases)
{
    auto map = map_file(path);
    if (!map)
        return std::nullopt;
    const unsigned char* p = map->bytes;
    const size_t size = map->size;
    constexpr size_t kHeader = 8, kEntry = 12;
    // After the signature come version 1, hash kind 1 (SHA-1), the chunk count, and the number of
    // layers beneath, which must match the place in the chain: 0 for a single file, 2 for a third
    // layer.
    if (size < kHeader + kEntry + kIdSize || std::memcmp(p, "CGPH", 4) != 0 || p[4] != 1 || p[5] != 1 ||
        p[7] != bases)
        return std::nullopt;
    const size_t chunks = p[6];
    // The table has one entry more than there are chunks, giving the end of the last one; the loop
    // relies on it when it reads the next offset. Three chunks need 8 + 4 * 12 = 56 bytes.
    if (kHeader + (chunks + 1) * kEntry > size)
        return std::nullopt;
    const uint64_t end = size - kIdSize;  // the file's own hash closes it
    CommitGraphFile::Layer layer;
    uint64_t oidl = 0, cdat = 0, edge = 0;
    for (size_t i = 0; i < chunks; ++i) {
        const unsigned char* e = p + kHeader + i * kEntry;
        const uint64_t offset = be64(e + 4), next = be64(e + kEntry + 4);
        // Chunks must start behind the table, may not run backwards, and must end before the
        // closing hash, so the subtraction below cannot wrap.
        if (offset < kHeader + (chunks + 1) * kEntry || next < offset || next > end)
            return std::nullopt;
        const uint64_t length = next - offset;
        switch (be32(e)) {
        case 0x4f494446:  // OIDF
            if (length != 256 * 4)
                return std::nullopt;
            layer.fanout = p + offset;
            break;
        case 0x4f49444c:  // OIDL
            layer.ids = p + offset;
            oidl = length;
            break;
        case 0x43444154:  // CDAT
            layer.data = p + offset;
            cdat = length;
            break;
        case 0x45444745:  // EDGE
            layer.edges = p + offset;
            edge = length;
            break;
        default:
            break;
        }
    }
    if (!layer.fanout || !layer.ids || !layer.data)
        return std::nullopt;
    // Entry i counts the ids whose first byte is at most i, so the values may not fall. With the
    // last entry as the total, this keeps each search range in parents() inside the id table.
    for (int i = 1; i < 256; ++i)
        if (be32(layer.fanout + 4 * i) < be32(layer.fanout + 4 * (i - 1)))
            return std::nullopt;
    layer.count = be32(layer.fanout + 255 * 4);
    // Three commits need exactly 60 bytes of ids and 108 of data.
    if (oidl != uint64_t(layer.count) * kIdSize || cdat != uint64_t(layer.count) * kDataSize)
        return std::nullopt;
    layer.edge_count = static_cast<uint32_t>(edge / 4);
    layer.map = std::move(map);
    return layer;
}

// Whether git would leave the commit-graph unused: a shallow repository or
// grafts change what a commit's parents are.
bool parents_rewritten(const std::filesystem::path& objects_dir)
{
    std::error_code ec;
    const std::filesystem::path git_dir = objects_dir.parent_path();
    return std::filesystem::exists(git_dir / "shallow", ec) || std::filesystem::exists(objects_dir / "info" / "grafts", ec);
}

}  // namespace

std::optional<CommitGraphFile> CommitGraphFile::open(const std::filesystem::path& objects_dir)
{
    if (parents_rewritten(objects_dir))
        return std::nullopt;
    const std::filesystem::path info = objects_dir / "info";
    std::vector<Layer> layers;
    if (auto single = read_layer(info / "commit-graph", 0)) {
        layers.push_back(std::move(*single));
    } else {
        std::ifstream chain(info / "commit-graphs" / "commit-graph-chain");
        // Layers are listed from the bottom up, so the number loaded so far is the base count the
        // next one must declare. One bad line or layer rejects the whole chain, as upper layers
        // hold positions into lower ones.
        for (std::string line; std::getline(chain, line);) {
            if (line.size() != 2 * kIdSize || !ObjectId::parse(line))
                return std::nullopt;
            auto layer = read_layer(info / "commit-graphs" / ("graph-" + line + ".graph"),
                                    static_cast<uint32_t>(layers.size()));
            if (!layer)
                return std::nullopt;
            layers.push_back(std::move(*layer));
        }
    }
    if (layers.empty())
        return std::nullopt;
    // With 100 commits in the first layer and 20 in the second, the second gets below = 100 and
    // covers positions 100 to 119.
    uint64_t below = 0;
    for (Layer& layer : layers) {
        if (below + layer.count >= kNoParent)
            return std::nullopt;
        layer.below = static_cast<uint32_t>(below);
        below += layer.count;
    }
    return CommitGraphFile(std::move(layers));
}

size_t CommitGraphFile::commits() const
{
    return layers_.empty() ? 0 : layers_.back().below + layers_.back().count;
}

std::optional<ObjectId> CommitGraphFile::id_at(uint32_t position) const
{
    // The first test also keeps the subtraction from wrapping for a position beneath this layer.
    for (const Layer& layer : layers_)
        if (position >= layer.below && position - layer.below < layer.count)
            return ObjectId::from_bytes(layer.ids + size_t(position - layer.below) * kIdSize, kIdSize);
    return std::nullopt;
}

std::optional<std::vector<ObjectId>> CommitGraphFile::parents(const ObjectId& id) const
{
    if (id.size() != kIdSize)
        return std::nullopt;
    const unsigned char* want = id.data();
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
        // The fanout narrows the search to ids sharing the first byte: for 5 it runs from entry
        // 4's value up to entry 5's. Byte 0 has no entry before it and starts at 0.
        const uint32_t first = want[0] == 0 ? 0 : be32(layer->fanout + 4 * (want[0] - 1));
        uint32_t lo = first, hi = be32(layer->fanout + 4 * want[0]);
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const int order = std::memcmp(layer->ids + size_t(mid) * kIdSize, want, kIdSize);
            // A hit shrinks the range to this one row, while a miss ends with lo equal to hi.
            if (order == 0) {
                lo = mid;
                hi = mid + 1;
                break;
            }
            if (order < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= hi || std::memcmp(layer->ids + size_t(lo) * kIdSize, want, kIdSize) != 0)
            continue;
        const unsigned char* row = layer->data + size_t(lo) * kDataSize + kIdSize;
        std::vector<ObjectId> out;
        // A parent may lie in a lower layer, so its position is resolved across the whole chain.
        auto add = [&](uint32_t position) {
            auto parent = id_at(position);
            if (parent)
                out.push_back(*parent);
            return parent.has_value();
        };
        const uint32_t first_parent = be32(row), second = be32(row + 4);
        // A root commit gives an empty list, which is distinct from nothing, the answer for an
        // unknown id.
        if (first_parent == kNoParent)
            return out;
        if (!add(first_parent))
            return std::nullopt;
        if (second == kNoParent)
            return out;
        if (!(second & kMoreParents))
            return add(second) ? std::optional(std::move(out)) : std::nullopt;
        // The edges hold the second and later parents: 0x80000007 starts at edge 7, and a commit
        // with four parents uses three entries. The high bit marks the last one; the bound stops
        // the walk if that mark does not come.
        for (uint32_t at = second & ~kMoreParents;; ++at) {
            if (!layer->edges || at >= layer->edge_count)
                return std::nullopt;
            const uint32_t e = be32(layer->edges + size_t(at) * 4);
            if (!add(e & ~kLastEdge))
                return std::nullopt;
            if (e & kLastEdge)
                return out;
        }
    }
    return std::nullopt;
}

}  // namespace pelunox::agent_core
