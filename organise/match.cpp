#include "organise/match.h"

#include "organise/plan.h"
#include "platform/parallel.h"
#include "platform/system.h"

namespace sortivo::organise {

PairSet::PairSet(const std::wstring& text) {
    // Multiplicative hashing: 2654435761 is 2^32 divided by the golden ratio
    // (Knuth's constant) and 40503 the same for 2^16, so both characters of a
    // pair spread over the top bits, whose eight highest pick one of the 256.
    // A collision only costs a search that finds nothing, never a wrong answer.
    for (size_t i = 1; i < text.size(); ++i) {
        const uint32_t h =
            (static_cast<uint32_t>(text[i - 1]) * 2654435761u + static_cast<uint32_t>(text[i]) * 40503u) >> 24;
        bits[h >> 6] |= uint64_t{1} << (h & 63);
    }
}

bool PairSet::covers(const PairSet& other) const {
    for (int w = 0; w < 4; ++w)
        if ((bits[w] & other.bits[w]) != other.bits[w]) return false;
    return true;
}

SearchText::SearchText(const std::wstring& fileContains) {
    lowerCaseInto(text, fileContains);
    pairs = PairSet(text);
}

ListedPath::ListedPath(std::wstring_view path) {
    lowerCaseInto(lowered, path);
    pairs = PairSet(lowered);
}

bool ListedPath::contains(const SearchText& search) const {
    // A path that lacks one of the text's pairs is passed over without a search.
    return pairs.covers(search.pairs) && lowered.find(search.text) != std::wstring::npos;
}

TextSet::TextSet(const std::vector<SearchText>& texts) {
    // The characters' classes, in the order of their values: those below
    // 0x10000 marked in a table (sorting every character would cost more
    // than the rest of the build), those above sorted.
    std::vector<uint8_t> marked;
    std::vector<uint32_t> above;
    for (const SearchText& t : texts) {
        for (wchar_t c : t.text) {
            const auto u = static_cast<uint32_t>(c);
            if (u >= 0x10000) {
                above.push_back(u);
                continue;
            }
            if (u >= marked.size()) marked.resize(std::max<size_t>(u + 1, 128), 0);
            marked[u] = 1;
        }
    }
    std::sort(above.begin(), above.end());
    above.erase(std::unique(above.begin(), above.end()), above.end());
    uint32_t classCount = 0;
    narrow_.assign(marked.size(), 0);
    for (uint32_t u = 0; u < marked.size(); ++u)
        if (marked[u]) narrow_[u] = ++classCount;
    for (uint32_t u : above) wide_.emplace_back(u, ++classCount);

    // Each text as its classes, one after another.
    std::vector<uint32_t> classes, start;
    size_t total = 0;
    for (const SearchText& t : texts) total += t.text.size();
    classes.reserve(total);
    start.reserve(texts.size() + 1);
    for (const SearchText& t : texts) {
        start.push_back(static_cast<uint32_t>(classes.size()));
        for (wchar_t c : t.text) classes.push_back(classOf(c));
    }
    start.push_back(static_cast<uint32_t>(classes.size()));
    auto length = [&](uint32_t i) { return start[i + 1] - start[i]; };

    // The trie, a level at a time, its nodes numbered as they are made. A
    // node stands for the texts ids[lo, hi) that share its first characters;
    // its children are made together, grouped by their next character in a
    // pass that keeps the texts' order (a sort by the characters, one place
    // at a time). The texts that end at a node are equal: one distinct text.
    struct Span {
        uint32_t node, lo, hi;
    };
    std::vector<uint32_t> ids(texts.size()), regrouped(texts.size()), key(texts.size());  // key: ids' class here
    for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::vector<uint32_t> count(classCount + 1, 0), used;
    std::vector<Span> level{{0, 0, static_cast<uint32_t>(ids.size())}}, below;
    // A node per character at most, and the root.
    label_.reserve(total + 1);
    distinct_.reserve(total + 1);
    members_.reserve(texts.size());
    memberStart_.reserve(texts.size() + 1);
    label_.push_back(0);
    distinct_.push_back(kNone);
    memberStart_.push_back(0);
    // Each text still in the trie's making, in the texts' order, and its class
    // at this depth (kNone where it ends here): read a column at a time, so
    // that the grouping looks its texts up in one small table rather than
    // in all their characters, scattered.
    std::vector<uint32_t> alive(ids), column(texts.size());
    nodes_.reserve(total + 2);
    for (uint32_t depth = 0; !level.empty(); ++depth) {
        size_t kept = 0;
        for (uint32_t id : alive) {
            if (length(id) == depth) {
                column[id] = kNone;
                continue;
            }
            column[id] = classes[start[id] + depth];
            alive[kept++] = id;
        }
        alive.resize(kept);
        below.clear();
        for (const Span& s : level) {
            nodes_.push_back({static_cast<uint32_t>(label_.size())});
            used.clear();
            uint32_t ending = 0;
            for (uint32_t j = s.lo; j < s.hi; ++j) {
                const uint32_t c = key[j] = column[ids[j]];
                if (c == kNone) {
                    members_.push_back(ids[j]);
                    ++ending;
                    continue;
                }
                if (count[c]++ == 0) used.push_back(c);
            }
            if (ending) {
                const auto t = static_cast<uint32_t>(memberStart_.size() - 1);
                memberStart_.push_back(static_cast<uint32_t>(members_.size()));
                if (s.node == 0)
                    empty_ = t;
                else
                    distinct_[s.node] = t;
            }
            if (used.empty()) continue;
            std::sort(used.begin(), used.end());
            uint32_t at = s.lo;
            for (uint32_t c : used) {
                below.push_back({static_cast<uint32_t>(label_.size()), at, at + count[c]});
                label_.push_back(c);
                distinct_.push_back(kNone);
                const uint32_t n = count[c];
                count[c] = at;  // from here on, where the next text of c goes
                at += n;
            }
            for (uint32_t j = s.lo; j < s.hi; ++j)
                if (key[j] != kNone) regrouped[count[key[j]]++] = ids[j];
            for (uint32_t c : used) count[c] = 0;
        }
        // Only the places of the spans below are read again.
        std::swap(ids, regrouped);
        std::swap(level, below);
    }
    nodes_.push_back({static_cast<uint32_t>(label_.size())});

    for (uint32_t u = 0; u < 0x80; ++u) {
        const uint32_t lower = u >= 'A' && u <= 'Z' ? u + 32 : u;
        ascii_[u] = lower < narrow_.size() ? narrow_[lower] : 0;
    }
    // The table's rows a power of two long, so that a row is found with a
    // shift; as many rows as kDenseCells allows, and the root's always.
    constexpr size_t kDenseCells = size_t{1} << 16;  // 256 KiB
    while ((uint32_t{1} << shift_) < classCount + 1) ++shift_;
    const auto nodeCount = static_cast<uint32_t>(label_.size());
    denseNodes_ = static_cast<uint32_t>(std::clamp<size_t>(kDenseCells >> shift_, 1, nodeCount));
    denseCells_ = denseNodes_ << shift_;
    dense_.assign(denseCells_, 0);
    // Suffix links in breadth-first order, each from links of shallower
    // nodes; a node's row in the table from its suffix's and its children.
    for (uint32_t u = 0; u < nodeCount; ++u) {
        const uint32_t fail = nodes_[u].fail, firstChild = nodes_[u].firstChild, endChild = nodes_[u + 1].firstChild;
        uint32_t* row = u < denseNodes_ ? dense_.data() + codeOf(u) : nullptr;
        if (row && u != 0) std::copy_n(dense_.data() + codeOf(fail), size_t{1} << shift_, row);
        for (uint32_t v = firstChild; v < endChild; ++v) {
            Node& child = nodes_[v];
            child.fail = u == 0 ? 0 : next(fail, label_[v]);
            child.report = distinct_[v] != kNone ? v : nodes_[child.fail].report;
            if (row) row[label_[v]] = codeOf(v) | (child.report || v >= denseNodes_ ? kAside : 0);
        }
    }
}

TextSet::Start TextSet::start(std::wstring_view lowered) const {
    Start out;
    std::vector<uint32_t> seen(distinct(), 0);
    out.state = run(lowered, 0, seen, 1, [&](uint32_t t) { out.found.push_back(t); });
    return out;
}

std::vector<std::vector<size_t>> findMatches(const Listing& paths, const std::vector<SearchText>& texts) {
    const TextSet set(texts);
    // Enough paths per thread that starting it costs less than its passes:
    // a folder of 10,000 is passed over sooner by the caller alone than with
    // three threads started for it.
    constexpr size_t kGrain = 8192;
    // Each range's finds as (path, distinct text), joined in range order afterwards.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found(rangesFor(paths.size(), kGrain));
    forEachRange(paths.size(), kGrain, [&](size_t k, size_t begin, size_t end) {
        std::vector<uint32_t> seen(set.distinct(), 0);
        std::wstring lowered;  // a folder's, and a name's that is not ASCII, in the same room
        std::vector<std::pair<uint32_t, uint32_t>>& finds = found[k];
        finds.reserve(end - begin);  // as many as there are paths, as a rule
        // The folder of the paths before, and what it gave. A path is
        // lower-cased a character at a time, so its folder and its name may
        // be lower-cased apart.
        std::wstring_view folder;
        TextSet::Start inFolder;
        for (size_t i = begin; i < end; ++i) {
            const auto entry = static_cast<uint32_t>(i);
            const std::wstring_view at = paths.folder(i), name = paths.name(i);
            if (i == begin || at.data() != folder.data() || at.size() != folder.size()) {
                folder = at;
                lowerCaseInto(lowered, folder);
                inFolder = set.start(lowered);
            }
            const auto found = [&finds](uint32_t e) { return [&finds, e](uint32_t t) { finds.emplace_back(e, t); }; };
            // Two names of one folder at once, as a rule.
            if (i + 1 < end) {
                const std::wstring_view nextAt = paths.folder(i + 1);
                if (nextAt.data() == folder.data() && nextAt.size() == folder.size()) {
                    set.find(inFolder, name, paths.name(i + 1), lowered, seen, entry + 1, entry + 2, found(entry),
                             found(entry + 1));
                    ++i;
                    continue;
                }
            }
            set.find(inFolder, name, lowered, seen, entry + 1, found(entry));
        }
    });
    std::vector<size_t> count(set.distinct(), 0);
    for (const auto& range : found)
        for (const auto& f : range) ++count[f.second];
    std::vector<std::vector<size_t>> out(texts.size());
    for (uint32_t t = 0; t < set.distinct(); ++t)
        if (count[t])
            for (const uint32_t* m = set.textsBegin(t); m != set.textsEnd(t); ++m) out[*m].reserve(count[t]);
    for (const auto& range : found)
        for (const auto& [entry, t] : range)
            for (const uint32_t* m = set.textsBegin(t); m != set.textsEnd(t); ++m) out[*m].push_back(entry);
    return out;
}

}  // namespace sortivo::organise
