#include "organise/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

#include "errors/error.h"
#include "platform/fnv1a.h"
#include "platform/parallel.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/unique_any.h"
#include "platform/utf8.h"

namespace sortivo::organise {

namespace {
constexpr const char* kMagic = "sortivo-journal";
constexpr int kVersion = 4;
constexpr int kUnamendedVersion = 3;  // the same, without "rename" lines
constexpr int kOldVersion = 2;        // one journal beside the rules file, marked "undone" when done
constexpr std::string_view kRename = "rename\t";

// Every wchar_t value goes out and comes back, a lone surrogate included (a
// native name's stray bytes are kept as such), so a path is never changed.
bool plain(wchar_t c) { return static_cast<uint32_t>(c) < 0x80 && c != L'%' && c >= 0x20; }

void putPath(std::string& out, std::wstring_view path) {
    encodeUtf8(
        out, path, [](wchar_t c) { return plain(c); },
        [](std::string& to, uint32_t cp) {
            if (cp == '%' || cp == '\t' || cp == '\n' || cp == '\r') {
                char esc[4];
                std::snprintf(esc, sizeof esc, "%%%02X", static_cast<unsigned>(cp));
                to += esc;
            } else {
                appendUtf8(to, cp);
            }
        });
}

void putNumber(std::string& out, int64_t n) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, r.ptr);
}

[[noreturn]] void corrupt() { throw JournalError(L"the journal is corrupt: it was changed after it was written"); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void appendPath(std::wstring& out, std::string_view field) {
    decodeUtf8(
        out, field, [](unsigned char b) { return b < 0x80 && b != '%'; },
        [](std::wstring& to, std::string_view s, size_t i) {
            if (s[i] == '%') {
                if (s.size() - i < 3) corrupt();
                const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
                if (hi < 0 || lo < 0) corrupt();
                to += static_cast<wchar_t>(hi * 16 + lo);
                return i + 3;
            }
            const Utf8Sequence seq = utf8Sequence(s, i);  // a lone surrogate's three bytes are its own
            if (seq.length == 0) corrupt();
            appendWide(to, seq.cp);
            return i + seq.length;
        });
}

std::wstring getPath(std::string_view field) {
    std::wstring out;
    appendPath(out, field);
    return out;
}

// A decimal int64, every value and nothing else: no sign but a leading '-',
// no digit more than the type holds.
bool getNumber(std::string_view field, int64_t& out) {
    const bool negative = !field.empty() && field[0] == '-';
    if (negative) field.remove_prefix(1);
    if (field.empty() || field.size() > 19) return false;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<uint64_t>(c - '0');
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    // -2^63 has no positive counterpart: it is made without negating it.
    out = !negative    ? static_cast<int64_t>(v)
          : v == limit ? std::numeric_limits<int64_t>::min()
                       : -static_cast<int64_t>(v);
    return true;
}

// A line's fields, split by tabs; views into the line.
struct Fields {
    static constexpr size_t kMax = 6;  // one more than any line has, so that an extra field shows
    std::string_view f[kMax];
    size_t size = 0;
};
Fields split(std::string_view line) {
    Fields out;
    size_t start = 0;
    for (size_t tab; out.size + 1 < Fields::kMax && (tab = line.find('\t', start)) != std::string_view::npos;
         start = tab + 1)
        out.f[out.size++] = line.substr(start, tab - start);
    out.f[out.size++] = line.substr(start);
    return out;
}

// A backend's open file, closed on every way out. Any handle value may be a
// backend's; an owner without a backend holds none.
struct BackendFile {
    FileBackend* files = nullptr;
    FileBackend::Handle handle = 0;
};
struct BackendFileTraits {
    using Handle = BackendFile;
    static Handle none() { return {}; }
    static bool isNone(const Handle& f) { return f.files == nullptr; }
    static bool free(const Handle& f) {
        try {
            f.files->close(f.handle);
            return true;
        } catch (...) {
            return false;
        }
    }
};
using UniqueBackendFile = UniqueAny<BackendFileTraits>;
UniqueBackendFile openFile(FileBackend& files, const std::wstring& path, FileBackend::Mode mode) {
    return UniqueBackendFile(BackendFile{&files, files.open(path, mode)});
}

// The move of a run of this program: from a name directly in the folder that
// it sorted, to a name directly in a folder given in full. Anything else in a
// journal, a name with "../" or a source elsewhere, was not written by a run.
bool madeByARun(const JournalEntry& m, const std::wstring& folder) {
    return path::isPlainName(path::nameOf(m.source)) && path::sameText(path::parentOf(m.source), folder) &&
           path::isPlainName(path::nameOf(m.destination)) && path::isFull(path::parentOf(m.destination));
}

constexpr wchar_t kJournalSuffix[] = L".journal";
constexpr size_t kJournalSuffixLength = sizeof kJournalSuffix / sizeof kJournalSuffix[0] - 1;

// The number of a journal's file name, "<n>.journal"; 0 for any other name.
int64_t journalNumber(std::wstring_view name) {
    if (name.size() <= kJournalSuffixLength || name.substr(name.size() - kJournalSuffixLength) != kJournalSuffix)
        return 0;
    name.remove_suffix(kJournalSuffixLength);
    std::string digits;
    for (const wchar_t c : name) {
        if (c < L'0' || c > L'9' || (digits.empty() && c == L'0')) return 0;
        digits += static_cast<char>(c);
    }
    int64_t n = 0;
    return getNumber(digits, n) ? n : 0;
}

std::wstring journalFile(const std::wstring& folder, int64_t n) {
    return path::join(folder, std::to_wstring(n) + kJournalSuffix);
}

// The numbers of the journals in folder, highest (newest) first.
std::vector<int64_t> journalNumbers(Disk& disk, const std::wstring& folder) {
    std::vector<std::wstring> names;
    std::vector<int64_t> numbers;
    if (!disk.names(folder, names)) return numbers;
    for (const std::wstring& name : names)
        if (const int64_t n = journalNumber(name); n > 0) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end(), std::greater<int64_t>());
    return numbers;
}
}  // namespace

std::wstring journalFolder(const std::wstring& rulesFile) { return rulesFile + L".journals"; }
std::wstring legacyJournalPath(const std::wstring& rulesFile) { return rulesFile + kJournalSuffix; }

namespace {
// The one way a journal's lines are made: the header, then the moves, each
// range of moves on its own if need be. A move's folders are written when
// they change, which is seldom (and at the start of each range): its line
// holds the names, and the new name only when it differs.
class Lines {
public:
    std::string text;
    size_t moves = 0;

    void header(const std::wstring& rulesFile, const std::wstring& folder, int64_t time) {
        text += std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
        text += "rules\t";
        putPath(text, rulesFile);
        text += "\nfolder\t";
        putPath(text, folder);
        text += "\ntime\t";
        putNumber(text, time);
        text += '\n';
    }
    void move(const FileStamp& stamp, std::wstring_view source, const std::wstring& destination) {
        const size_t from = path::nameStart(source), into = path::nameStart(destination);
        folderLine("from\t", from_, source.substr(0, from));
        folderLine("into\t", into_, std::wstring_view(destination).substr(0, into));
        const std::wstring_view name = source.substr(from);
        const std::wstring_view newName = std::wstring_view(destination).substr(into);
        text += "move\t";
        putNumber(text, stamp.size);
        text += '\t';
        putNumber(text, stamp.modified);
        text += '\t';
        putPath(text, name);
        if (newName != name) {
            text += '\t';
            putPath(text, newName);
        }
        text += '\n';
        ++moves;
    }

private:
    void folderLine(const char* key, std::optional<std::wstring>& current, std::wstring_view folder) {
        if (current && *current == folder) return;
        current.emplace(folder);
        text += key;
        putPath(text, folder);
        text += '\n';
    }
    std::optional<std::wstring> from_, into_;  // the folders of the moves, as last written
};

// The last line: the count of moves and the checksum of every byte before it,
// which are handed over piece by piece.
class Ending {
public:
    void add(std::string_view piece) { sum_ = fnv1a(piece.data(), piece.size(), sum_); }
    std::string line(size_t moves) const {
        char end[64];
        std::snprintf(end, sizeof end, "end\t%zu\t%016llx\n", moves, static_cast<unsigned long long>(sum_));
        return end;
    }
    // An amendment's line: the move's number, its new name, and the sum of
    // every byte before that sum, the line's own included.
    std::string rename(size_t move, std::wstring_view name) const {
        std::string text(kRename);
        putNumber(text, static_cast<int64_t>(move));
        text += '\t';
        putPath(text, name);
        text += '\t';
        char sum[20];
        std::snprintf(sum, sizeof sum, "%016llx\n",
                      static_cast<unsigned long long>(fnv1a(text.data(), text.size(), sum_)));
        return text + sum;
    }

private:
    uint64_t sum_ = kFnv1aBasis;
};
}  // namespace

std::string encodeJournal(const Journal& journal) {
    Lines lines;
    lines.header(journal.rulesFile, journal.folder, journal.time);
    for (const JournalEntry& m : journal.moves) lines.move(m.stamp, m.source, m.destination);
    Ending ending;
    ending.add(lines.text);
    return lines.text + ending.line(lines.moves);
}

Journal decodeJournal(std::string_view bytes) {
    const std::string magic = std::string(kMagic) + " ";
    if (bytes.substr(0, magic.size()) != magic) throw JournalError(L"the file is not a sortivo journal");
    const size_t firstEnd = bytes.find('\n');
    if (firstEnd == std::string_view::npos) throw JournalError(L"the journal is truncated");
    const std::string_view version = bytes.substr(magic.size(), firstEnd - magic.size());
    const bool old = version == std::to_string(kOldVersion);
    const bool amendable = version == std::to_string(kVersion);
    if (!old && !amendable && version != std::to_string(kUnamendedVersion))
        throw JournalError(L"the journal was written by another version of sortivo");

    Journal journal;
    journal.moves.reserve(bytes.size() / 48);
    std::optional<std::wstring> from, into;  // the folders of the moves that follow
    bool rules = false, folder = false, time = false, ended = false, undone = false;
    // The sum of the bytes before summed, taken on as the seals are checked:
    // each byte is summed once, however many seals follow.
    uint64_t sum = kFnv1aBasis;
    size_t summed = 0;
    auto sealOk = [&](std::string_view seal, size_t upTo) {
        sum = fnv1a(bytes.data() + summed, upTo - summed, sum);
        summed = upTo;
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(sum));
        return seal == text;
    };
    size_t pos = firstEnd + 1;
    while (pos < bytes.size()) {
        const size_t nl = bytes.find('\n', pos);
        if (nl == std::string_view::npos) {
            // An amendment that a kill cut short: the move it announced was
            // never begun.
            const std::string_view rest = bytes.substr(pos);
            if (ended && amendable && kRename.substr(0, rest.size()) == rest.substr(0, kRename.size()))
                pos = bytes.size();
            break;
        }
        const std::string_view line = bytes.substr(pos, nl - pos);
        const size_t lineStart = pos;
        pos = nl + 1;
        const Fields fs = split(line);
        const std::string_view* f = fs.f;
        if (ended) {
            if (old && line == "undone" && !undone) {
                undone = true;
                continue;
            }
            if (!amendable || f[0] != "rename" || fs.size != 4) corrupt();
            int64_t n = 0;
            if (!getNumber(f[1], n) || n < 1 || n > static_cast<int64_t>(journal.moves.size()) ||
                !sealOk(f[3], lineStart + static_cast<size_t>(f[3].data() - line.data())))
                corrupt();
            JournalEntry& m = journal.moves[static_cast<size_t>(n - 1)];
            const std::wstring name = getPath(f[2]);
            if (!path::isPlainName(name))
                throw JournalError(L"the journal names a move that no run makes: " + name + L" -> " + m.source);
            m.destination.resize(path::nameStart(m.destination));
            m.destination += name;
            continue;
        }
        if (f[0] == "move" && (fs.size == 4 || fs.size == 5)) {
            if (!from || !into) corrupt();
            JournalEntry& m = journal.moves.emplace_back();
            if (!getNumber(f[1], m.stamp.size) || m.stamp.size < 0 || !getNumber(f[2], m.stamp.modified)) corrupt();
            m.source = *from;
            appendPath(m.source, f[3]);
            m.destination = *into;
            if (fs.size == 5)
                appendPath(m.destination, f[4]);
            else
                m.destination.append(m.source, from->size(), std::wstring::npos);
            // A move line holds names; a folder has a line of its own.
            if (!path::isPlainName(std::wstring_view(m.source).substr(from->size())) ||
                !path::isPlainName(std::wstring_view(m.destination).substr(into->size())))
                throw JournalError(L"the journal names a move that no run makes: " + m.destination + L" -> " +
                                   m.source);
        } else if (f[0] == "from" && fs.size == 2) {
            from = getPath(f[1]);
        } else if (f[0] == "into" && fs.size == 2) {
            into = getPath(f[1]);
        } else if (f[0] == "end" && fs.size == 3) {
            int64_t count = 0;
            if (!getNumber(f[1], count) || count != static_cast<int64_t>(journal.moves.size())) corrupt();
            if (!sealOk(f[2], lineStart)) corrupt();
            ended = true;
        } else if (f[0] == "rules" && fs.size == 2 && !rules) {
            journal.rulesFile = getPath(f[1]);
            rules = true;
        } else if (f[0] == "folder" && fs.size == 2 && !folder) {
            journal.folder = getPath(f[1]);
            folder = true;
        } else if (f[0] == "time" && fs.size == 2 && !time && !old) {
            if (!getNumber(f[1], journal.time) || journal.time < 0) corrupt();
            time = true;
        } else {
            corrupt();
        }
    }
    if (!ended) throw JournalError(L"the journal is truncated: the run that wrote it was cut off before it began");
    if (pos != bytes.size() || !rules || !folder || (!old && !time)) corrupt();
    for (const JournalEntry& m : journal.moves)
        if (!madeByARun(m, journal.folder))
            throw JournalError(L"the journal names a move that no run makes: " + m.destination + L" -> " + m.source);
    if (undone) journal.moves.clear();
    return journal;
}

bool stampUnchanged(const FileStamp& recorded, const FileStamp& found) {
    if (recorded.size != found.size) return false;
    if (recorded.modified == found.modified) return true;
    // The journal keeps the time as the run found it, before the move. A move
    // within a file system keeps it exactly; a copy to another keeps it as
    // finely as that one stores times, rounded down or, by some systems, up
    // or to the nearest: whole seconds (ext4 with small inodes, HFS+, SMB
    // shares), two seconds (FAT), 10 ms (exFAT), 1 us or 100 ns (NTFS). The
    // found time tells which unit it was stored in, being a whole number of
    // it; it then may be less than one unit from the recorded one. A changed
    // file has another size, or a new time with digits below any such unit.
    static constexpr int64_t kUnits[] = {FileStamp::kPerSecond * 2, FileStamp::kPerSecond, FileStamp::kPerSecond / 100,
                                         FileStamp::kPerSecond / 1000000, FileStamp::kPerSecond / 10000000};
    // The distance as an unsigned number: exact for any two int64 values,
    // where their difference could overflow.
    const auto a = static_cast<uint64_t>(recorded.modified), b = static_cast<uint64_t>(found.modified);
    const uint64_t distance = recorded.modified < found.modified ? b - a : a - b;
    for (const int64_t unit : kUnits)
        if (unit > 1 && found.modified % unit == 0) return distance < static_cast<uint64_t>(unit);
    return false;
}

struct RunJournal::Open {
    FileBackend& files;
    UniqueBackendFile file;
    int64_t at = 0;                 // where the next line goes
    Ending ending;                  // the sum of every byte written
    std::vector<uint32_t> numbers;  // by step: its move's number in the journal, from 1; 0 for none
};

RunJournal::RunJournal() = default;
RunJournal::RunJournal(RunJournal&&) noexcept = default;
RunJournal& RunJournal::operator=(RunJournal&&) noexcept = default;
RunJournal::~RunJournal() = default;

void RunJournal::renamed(size_t step, const std::wstring& destination) {
    if (!open_ || step >= open_->numbers.size() || open_->numbers[step] == 0) return;
    const std::string line = open_->ending.rename(open_->numbers[step], path::nameOf(destination));
    FileBackend& files = open_->files;
    files.write(open_->file.get().handle, open_->at, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    files.flush(open_->file.get().handle);
    open_->at += static_cast<int64_t>(line.size());
    open_->ending.add(line);
}

RunJournal writeJournal(FileBackend& files, Disk& disk, const std::wstring& rulesPath, const Plan& plan,
                        const std::wstring& rulesFile, const std::wstring& folder, int64_t time,
                        Disk::StampsAhead& listed) {
    // The moves' lines made range by range on several threads: a big run's
    // paths lie all over memory, and many readers wait for them better than one.
    constexpr size_t kGrain = 1024;
    std::vector<Lines> ranges(rangesFor(plan.steps.size(), kGrain));
    std::vector<uint32_t> numbers(plan.steps.size(), 0);  // within each range, then within the journal
    forEachRange(plan.steps.size(), kGrain, [&](size_t k, size_t begin, size_t end) {
        std::wstring room;    // a destination the step leaves to the plan
        std::wstring source;  // each listed path, in the same room
        for (size_t i = begin; i < end; ++i) {
            const Step& step = plan.steps[i];
            if (step.kind != Step::Kind::Move && step.kind != Step::Kind::Stop) continue;
            FileStamp stamp;
            if (listed.get(step.entry, stamp)) {
                ranges[k].move(stamp, plan.listing.path(step.entry, source), plan.destination(step, room));
                numbers[i] = static_cast<uint32_t>(ranges[k].moves);
            }
        }
    });
    size_t moves = 0;
    std::vector<size_t> before(ranges.size());
    for (size_t k = 0; k < ranges.size(); ++k) before[k] = moves, moves += ranges[k].moves;
    RunJournal out;
    if (moves == 0) return out;  // the undo of the run before stays the one to make
    forEachRange(plan.steps.size(), kGrain, [&](size_t k, size_t begin, size_t end) {
        if (before[k] == 0) return;
        for (size_t i = begin; i < end; ++i)
            if (numbers[i]) numbers[i] += static_cast<uint32_t>(before[k]);
    });

    const std::wstring journals = journalFolder(rulesPath);
    disk.makeFolders(journals);
    const std::vector<int64_t> numbersFound = journalNumbers(disk, journals);
    const int64_t number = numbersFound.empty() ? 1 : numbersFound.front() + 1;
    Lines head;
    head.header(rulesFile, folder, time);
    out.open_ = std::make_unique<RunJournal::Open>(
        RunJournal::Open{files,
                         openFile(files, journalFile(journals, number), FileBackend::Mode::CreatePrivate),
                         0,
                         {},
                         std::move(numbers)});
    RunJournal::Open& j = *out.open_;
    auto write = [&](std::string_view piece) {
        files.write(j.file.get().handle, j.at, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        j.at += static_cast<int64_t>(piece.size());
        j.ending.add(piece);
    };
    write(head.text);
    for (const Lines& lines : ranges) write(lines.text);
    write(j.ending.line(moves));
    files.flush(j.file.get().handle);
    out.moves_ = moves;
    // The oldest go; the single journal of an earlier version counts as older
    // than them all. Dropping one is no failure of the run.
    std::vector<std::wstring> dropped;
    for (size_t i = kJournalsKept - 1; i < numbersFound.size(); ++i)
        dropped.push_back(journalFile(journals, numbersFound[i]));
    if (numbersFound.size() + 1 >= kJournalsKept) dropped.push_back(legacyJournalPath(rulesPath));
    for (const std::wstring& p : dropped) {
        try {
            if (files.exists(p)) files.remove(p);
        } catch (const Error&) {
        }
    }
    return out;
}

bool readJournal(FileBackend& files, const std::wstring& path, Journal& out) {
    if (!files.exists(path)) return false;
    const UniqueBackendFile f = openFile(files, path, FileBackend::Mode::ReadPrivate);
    const int64_t length = files.length(f.get().handle);
    const std::vector<uint8_t> bytes = files.read(f.get().handle, 0, static_cast<size_t>(length));
    out = decodeJournal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

std::vector<std::wstring> journalFiles(Disk& disk, const std::wstring& rulesPath) {
    const std::wstring journals = journalFolder(rulesPath);
    std::vector<std::wstring> paths;
    for (const int64_t n : journalNumbers(disk, journals)) paths.push_back(journalFile(journals, n));
    paths.push_back(legacyJournalPath(rulesPath));
    return paths;
}

std::vector<JournalFile> listJournals(FileBackend& files, Disk& disk, const std::wstring& rulesPath, size_t enough) {
    std::vector<JournalFile> out;
    size_t withMoves = 0;
    for (const std::wstring& p : journalFiles(disk, rulesPath)) {
        if (withMoves == enough) break;
        JournalFile j;
        j.path = p;
        try {
            if (!readJournal(files, p, j.journal)) continue;
        } catch (const JournalError& e) {
            j.refused = e.reason();
            j.error = errInvalidFileFormat;
        } catch (const Error& e) {
            j.refused =
                e.number() == errPathFileAccess
                    ? L"not a journal of this user's own: a journal must be a regular file that is no link, owned "
                      L"by the user and writable by no one else"
                    : standardDescription(e.number());
            j.error = e.number();
        }
        if (j.refused.empty() && !j.journal.moves.empty()) ++withMoves;
        out.push_back(std::move(j));
    }
    return out;
}

void keepJournal(FileBackend& files, const std::wstring& path, const Journal& journal) {
    if (journal.moves.empty()) {
        if (files.exists(path)) files.remove(path);
        return;
    }
    // Written aside and put in place in one step: a journal is whole at
    // every moment, the old one or the new.
    const std::wstring temp = path + L".tmp";
    if (files.exists(temp)) files.remove(temp);  // one left by an undo cut short
    try {
        const std::string bytes = encodeJournal(journal);
        {
            const UniqueBackendFile f = openFile(files, temp, FileBackend::Mode::CreatePrivate);
            files.write(f.get().handle, 0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            files.flush(f.get().handle);
        }
        files.replace(temp, path);
    } catch (...) {
        try {
            if (files.exists(temp)) files.remove(temp);
        } catch (...) {
        }
        throw;
    }
}

void undoMoves(Journal& journal, Disk& disk, const std::vector<std::wstring>& ruleFolders,
               const std::function<void(const JournalEntry&, UndoResult, int error)>& report) {
    // Where each file is now, asked for ahead in the order of the moves back.
    const size_t n = journal.moves.size();
    std::vector<char> done(n, 0);  // restored, or never moved: out of the journal
    // Whether a destination lies in a rule's folder, by the texts' keys; the
    // moves of a run share few folders, so the last answer is kept.
    std::vector<std::wstring> ruleKeys;
    for (const std::wstring& f : ruleFolders) ruleKeys.push_back(path::key(f));
    std::sort(ruleKeys.begin(), ruleKeys.end());
    std::wstring lastFolder;
    bool lastInRule = false;
    auto inRuleFolder = [&](const std::wstring& destination) {
        const std::wstring_view folder = path::parentOf(destination);
        if (folder != lastFolder) {
            lastFolder.assign(folder);
            lastInRule = std::binary_search(ruleKeys.begin(), ruleKeys.end(), path::key(folder));
        }
        return lastInRule;
    };
    {
        const std::unique_ptr<Disk::StampsAhead> ahead = disk.stampsAhead(
            n, [&](size_t k, std::wstring&) -> const std::wstring& { return journal.moves[n - 1 - k].destination; });
        for (size_t i = n, k = 0; i-- > 0; ++k) {
            const JournalEntry& m = journal.moves[i];
            FileStamp at;
            const bool there = ahead->get(k, at);
            if (!inRuleFolder(m.destination)) {
                report(m, UndoResult::NoRule, 0);
                continue;
            }
            if (there && stampUnchanged(m.stamp, at)) {
                try {
                    disk.move(m.destination, m.source);  // never replaces: whatever took the old place stays
                } catch (const Error& e) {
                    report(m, e.number() == errFileAlreadyExists ? UndoResult::PlaceTaken : UndoResult::Failed,
                           e.number());
                    continue;
                }
                done[i] = 1;
                report(m, UndoResult::Restored, 0);
                continue;
            }
            FileStamp home;
            if (disk.stamp(m.source, home) && home == m.stamp) {
                done[i] = 1;
                report(m, UndoResult::NotMoved, 0);
            } else {
                report(m, there ? UndoResult::Changed : UndoResult::Missing, 0);
            }
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (done[i]) continue;
        if (kept != i) journal.moves[kept] = std::move(journal.moves[i]);
        ++kept;
    }
    journal.moves.resize(kept);
}

}  // namespace sortivo::organise
