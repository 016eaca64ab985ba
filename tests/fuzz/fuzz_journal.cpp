// Journals from arbitrary bytes: the decoder refuses or gives a journal whose
// every move a run could have made, which encodes and decodes back to itself.
// The bytes are also tried sealed as a run seals a journal (its count of moves
// and checksum appended), so that the checks behind the seal are reached; and
// the stamp rule takes any two times without overflow.
#include <cstdlib>
#include <cstring>
#include <string>

#include "organise/journal.h"
#include "platform/path.h"

using namespace sortivo;

namespace {
bool same(const organise::Journal& a, const organise::Journal& b) {
    if (a.rulesFile != b.rulesFile || a.folder != b.folder || a.time != b.time || a.moves.size() != b.moves.size())
        return false;
    for (size_t i = 0; i < a.moves.size(); ++i)
        if (a.moves[i].source != b.moves[i].source || a.moves[i].destination != b.moves[i].destination ||
            a.moves[i].stamp != b.moves[i].stamp)
            return false;
    return true;
}

void check(const std::string& bytes) {
    organise::Journal j;
    try {
        j = organise::decodeJournal(bytes);
    } catch (const organise::JournalError&) {
        return;
    }
    for (const organise::JournalEntry& m : j.moves) {
        if (m.stamp.size < 0 || !path::isPlainName(path::nameOf(m.source)) ||
            !path::isPlainName(path::nameOf(m.destination)) || !path::sameText(path::parentOf(m.source), j.folder))
            std::abort();
    }
    if (!same(organise::decodeJournal(organise::encodeJournal(j)), j)) std::abort();
}

std::string sealed(const std::string& body) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : body) h = (h ^ c) * 0x100000001b3ull;
    size_t moves = 0;
    for (size_t at = 0; (at = body.find("\nmove\t", at)) != std::string::npos; ++at) ++moves;
    char end[64];
    std::snprintf(end, sizeof end, "end\t%zu\t%016llx\n", moves, static_cast<unsigned long long>(h));
    return body + end;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    if (!bytes.empty() && bytes.back() == '\n') check(sealed(bytes));
    if (size >= 16) {
        FileStamp a{0, 0}, b{0, 0};
        std::memcpy(&a.modified, data, 8);
        std::memcpy(&b.modified, data + 8, 8);
        if (!organise::stampUnchanged(a, a)) std::abort();
        // Another time counts only as a time in whole units of a coarser file
        // system: one with digits below all of them never matches.
        if (a.modified != b.modified && b.modified % 100 != 0 && organise::stampUnchanged(a, b)) std::abort();
        organise::stampUnchanged(b, a);
    }
    return 0;
}
