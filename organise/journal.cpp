#include "organise/journal.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/parallel.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/utf8.h"

namespace sortivo::organise {

namespace {
constexpr const char* kMagic = "sortivo-journal";
constexpr int kVersion = 2;

// Every wchar_t value goes out and comes back, a lone surrogate included (a
// native name's stray bytes are kept as such), so a path is never changed.
bool plain(wchar_t c) { return static_cast<uint32_t>(c) < 0x80 && c != L'%' && c >= 0x20; }

void putPath(std::string& out, std::wstring_view path) {
    for (size_t i = 0; i < path.size(); ++i) {
        // A run of plain ASCII, the common case, copied in one go.
        size_t end = i;
        while (end < path.size() && plain(path[end])) ++end;
        if (end > i) {
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k) out[at + k - i] = static_cast<char>(path[k]);
            i = end - 1;
            continue;
        }
        auto cp = static_cast<uint32_t>(path[i]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp < 0xDC00 && i + 1 < path.size()) {
            const auto lo = static_cast<uint32_t>(path[i + 1]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp == '%' || cp == '\t' || cp == '\n' || cp == '\r') {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", static_cast<unsigned>(cp));
            out += esc;
        } else {
            appendUtf8(out, cp);
        }
    }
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
    out.reserve(out.size() + field.size());
    for (size_t i = 0; i < field.size();) {
        const auto b = static_cast<unsigned char>(field[i]);
        if (b < 0x80 && b != '%') {  // a run of plain ASCII, the common case, copied in one go
            size_t end = i;
            while (end < field.size() && static_cast<unsigned char>(field[end]) < 0x80 && field[end] != '%') ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k) out[at + k - i] = static_cast<wchar_t>(static_cast<unsigned char>(field[k]));
            i = end;
            continue;
        }
        if (b == '%') {
            if (i + 2 >= field.size()) corrupt();
            const int hi = hexDigit(field[i + 1]), lo = hexDigit(field[i + 2]);
            if (hi < 0 || lo < 0) corrupt();
            out += static_cast<wchar_t>(hi * 16 + lo);
            i += 3;
            continue;
        }
        const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + extra >= field.size()) corrupt();
        uint32_t cp = b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(field[i + k]);
            if ((c & 0xC0) != 0x80) corrupt();
            cp = (cp << 6) | (c & 0x3F);
        }
        i += extra + 1;
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
}

std::wstring getPath(std::string_view field) {
    std::wstring out;
    appendPath(out, field);
    return out;
}

bool getNumber(std::string_view field, int64_t& out) {
    if (field.empty()) return false;
    size_t i = field[0] == '-' ? 1 : 0;
    if (field.size() == i || field.size() > 20) return false;
    uint64_t v = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(field[i] - '0');
    }
    out = field[0] == '-' ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
// FNV-1a 64, going on from h: a text's sum taken piece by piece is its sum.
uint64_t fnv1a(const char* data, size_t size, uint64_t h = kFnvBasis) {
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
    return h;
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
    for (size_t tab; out.size + 1 < Fields::kMax && (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        out.f[out.size++] = line.substr(start, tab - start);
    out.f[out.size++] = line.substr(start);
    return out;
}

// A backend handle closed on every way out.
class OpenFile {
public:
    OpenFile(FileBackend& files, const std::wstring& path, FileBackend::Mode mode)
        : files_(files), handle_(files.open(path, mode)) {}
    ~OpenFile() {
        try {
            files_.close(handle_);
        } catch (...) {
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    FileBackend::Handle get() const { return handle_; }

private:
    FileBackend& files_;
    FileBackend::Handle handle_;
};
}  // namespace

std::wstring JournalPath(const std::wstring& rulesFile) { return rulesFile + L".journal"; }

namespace {
// The one way a journal's lines are made: the header, then the moves, each
// range of moves on its own if need be. A move's folders are written when
// they change, which is seldom (and at the start of each range): its line
// holds the names, and the new name only when it differs.
class Lines {
public:
    std::string text;
    size_t moves = 0;

    void header(const std::wstring& rulesFile, const std::wstring& folder) {
        text += std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
        text += "rules\t";
        putPath(text, rulesFile);
        text += "\nfolder\t";
        putPath(text, folder);
        text += '\n';
    }
    void move(const FileStamp& stamp, const std::wstring& source, const std::wstring& destination) {
        const size_t from = path::nameStart(source), into = path::nameStart(destination);
        folderLine("from\t", from_, std::wstring_view(source).substr(0, from));
        folderLine("into\t", into_, std::wstring_view(destination).substr(0, into));
        const std::wstring_view name = std::wstring_view(source).substr(from);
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
    std::string line(size_t moves, bool undone) const {
        char end[64];
        std::snprintf(end, sizeof end, "end\t%zu\t%016llx\n", moves, static_cast<unsigned long long>(sum_));
        return std::string(end) + (undone ? "undone\n" : "");
    }

private:
    uint64_t sum_ = kFnvBasis;
};
}  // namespace

std::string EncodeJournal(const Journal& journal) {
    Lines lines;
    lines.header(journal.rulesFile, journal.folder);
    for (const JournalEntry& m : journal.moves) lines.move(m.stamp, m.source, m.destination);
    Ending ending;
    ending.add(lines.text);
    return lines.text + ending.line(lines.moves, journal.undone);
}

Journal DecodeJournal(std::string_view bytes) {
    const std::string magic = std::string(kMagic) + " ";
    if (bytes.substr(0, magic.size()) != magic) throw JournalError(L"the file is not a sortivo journal");
    const size_t firstEnd = bytes.find('\n');
    if (firstEnd == std::string_view::npos) throw JournalError(L"the journal is truncated");
    if (bytes.substr(magic.size(), firstEnd - magic.size()) != std::to_string(kVersion))
        throw JournalError(L"the journal was written by another version of sortivo");

    Journal journal;
    journal.moves.reserve(bytes.size() / 48);
    std::optional<std::wstring> from, into;  // the folders of the moves that follow
    size_t pos = firstEnd + 1;
    bool ended = false;
    while (pos < bytes.size()) {
        const size_t nl = bytes.find('\n', pos);
        if (nl == std::string_view::npos) break;  // a last line cut short
        const std::string_view line = bytes.substr(pos, nl - pos);
        const size_t lineStart = pos;
        pos = nl + 1;
        if (ended) {
            if (line != "undone" || journal.undone) corrupt();
            journal.undone = true;
            continue;
        }
        const Fields fs = split(line);
        const std::string_view* f = fs.f;
        if (f[0] == "move" && (fs.size == 4 || fs.size == 5)) {
            if (!from || !into) corrupt();
            JournalEntry& m = journal.moves.emplace_back();
            if (!getNumber(f[1], m.stamp.size) || !getNumber(f[2], m.stamp.modified)) corrupt();
            m.source = *from;
            appendPath(m.source, f[3]);
            m.destination = *into;
            if (fs.size == 5)
                appendPath(m.destination, f[4]);
            else
                m.destination.append(m.source, from->size(), std::wstring::npos);
        } else if (f[0] == "from" && fs.size == 2) {
            from = getPath(f[1]);
        } else if (f[0] == "into" && fs.size == 2) {
            into = getPath(f[1]);
        } else if (f[0] == "end" && fs.size == 3) {
            int64_t count = 0;
            if (!getNumber(f[1], count) || count != static_cast<int64_t>(journal.moves.size())) corrupt();
            char sum[17];
            std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(fnv1a(bytes.data(), lineStart)));
            if (f[2] != sum) corrupt();
            ended = true;
        } else if (f[0] == "rules" && fs.size == 2) {
            journal.rulesFile = getPath(f[1]);
        } else if (f[0] == "folder" && fs.size == 2) {
            journal.folder = getPath(f[1]);
        } else {
            corrupt();
        }
    }
    if (!ended) throw JournalError(L"the journal is truncated: the run that wrote it was cut off before it began");
    if (pos != bytes.size()) corrupt();
    return journal;
}

size_t WriteJournal(FileBackend& files, const std::wstring& path, const Plan& plan, const std::wstring& rulesFile,
                    const std::wstring& folder, Disk::StampsAhead& listed) {
    // The moves' lines made range by range on several threads: a big run's
    // paths lie all over memory, and many readers wait for them better than one.
    constexpr size_t kGrain = 1024;
    std::vector<Lines> ranges(RangesFor(plan.steps.size(), kGrain));
    ForEachRange(plan.steps.size(), kGrain, [&](size_t k, size_t begin, size_t end) {
        std::wstring room;  // a destination the step leaves to the plan
        for (size_t i = begin; i < end; ++i) {
            const Step& step = plan.steps[i];
            if (step.kind != Step::Kind::Move && step.kind != Step::Kind::Stop) continue;
            FileStamp stamp;
            if (listed.get(step.entry, stamp))
                ranges[k].move(stamp, plan.listing.paths[step.entry], plan.destination(step, room));
        }
    });
    Lines head;
    head.header(rulesFile, folder);
    OpenFile f(files, path, FileBackend::Mode::WriteTruncate);
    Ending ending;
    int64_t at = 0;
    auto write = [&](std::string_view piece) {
        files.write(f.get(), at, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        at += static_cast<int64_t>(piece.size());
    };
    size_t moves = 0;
    auto put = [&](const Lines& lines) {
        ending.add(lines.text);
        write(lines.text);
        moves += lines.moves;
    };
    put(head);
    for (const Lines& lines : ranges) put(lines);
    write(ending.line(moves, false));
    files.flush(f.get());
    return moves;
}

bool ReadJournal(FileBackend& files, const std::wstring& path, Journal& out) {
    if (!files.exists(path)) return false;
    OpenFile f(files, path, FileBackend::Mode::ReadExisting);
    const int64_t length = files.length(f.get());
    const std::vector<uint8_t> bytes = files.read(f.get(), 0, static_cast<size_t>(length));
    out = DecodeJournal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

void MarkUndone(FileBackend& files, const std::wstring& path) {
    static const char kUndone[] = "undone\n";
    OpenFile f(files, path, FileBackend::Mode::ReadWriteCreate);
    files.write(f.get(), files.length(f.get()), reinterpret_cast<const uint8_t*>(kUndone), sizeof kUndone - 1);
    files.flush(f.get());
}

void Undo(const Journal& journal, Disk& disk,
          const std::function<void(const JournalEntry&, UndoResult, int error)>& report) {
    // Where each file is now, asked for ahead in the order of the moves back.
    const size_t n = journal.moves.size();
    const std::unique_ptr<Disk::StampsAhead> ahead =
        disk.stampsAhead(n, [&](size_t k) -> const std::wstring& { return journal.moves[n - 1 - k].destination; });

    for (size_t i = journal.moves.size(), k = 0; i-- > 0; ++k) {
        const JournalEntry& m = journal.moves[i];
        FileStamp at;
        const bool there = ahead->get(k, at);
        if (there && at == m.stamp) {
            try {
                disk.move(m.destination, m.source);  // never replaces: whatever took the old place stays
            } catch (const Error& e) {
                report(m, e.number() == errFileAlreadyExists ? UndoResult::PlaceTaken : UndoResult::Failed, e.number());
                continue;
            }
            report(m, UndoResult::Restored, 0);
            continue;
        }
        FileStamp home;
        if (disk.stamp(m.source, home) && home == m.stamp)
            report(m, UndoResult::NotMoved, 0);
        else
            report(m, there ? UndoResult::Changed : UndoResult::Missing, 0);
    }
}

}  // namespace sortivo::organise
