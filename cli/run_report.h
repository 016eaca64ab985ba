// The lines of a run as sortivo prints them, shared by run, preview and watch:
// one per step, the files left after a stop, a summary; as text or as one
// JSON object per line.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "organise/plan.h"
#include "platform/path.h"

namespace sortivo::cli {

inline void appendDisplayPath(std::wstring& out, std::wstring_view path) { out += path; }
inline const std::wstring& displayPath(const std::wstring& path) { return path; }
inline std::wstring_view displayPath(std::wstring_view path) { return path; }

// A number's digits, without the C library's formatting machinery: a run
// writes one per line. Made in digits, which the view given points into.
inline std::wstring_view numberText(wchar_t (&digits)[24], int64_t n) {
    wchar_t* at = digits + 24;
    uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    do *--at = static_cast<wchar_t>(L'0' + v % 10);
    while ((v /= 10) != 0);
    if (n < 0) *--at = L'-';
    return std::wstring_view(at, static_cast<size_t>(digits + 24 - at));
}
inline void appendNumber(std::wstring& out, int64_t n) {
    wchar_t digits[24];
    out += numberText(digits, n);
}
inline std::wstring num(int64_t n) {
    std::wstring s;
    appendNumber(s, n);
    return s;
}

// The lines of a run or a preview: one per step, the files left after a stop,
// a summary; as text or as one JSON object per line.
class RunReport {
public:
    using Step = organise::Step;

    RunReport(Context& ctx, const RunOptions& options, const organise::Plan& plan)
        : ctx_(ctx),
          options_(options),
          plan_(plan),
          listing_(plan.listing),
          dry_(options.dryRun),
          movedEntry_(plan.listing.size(), 0) {}

    void plannedMoves(size_t n) {
        progressTotal_ = n;
        progressOn_ = !dry_ && !options_.quiet && !options_.json && n >= kProgressFrom && ctx_.err.terminal();
    }

    void step(const Step& s, int error) {
        if (s.kind == Step::Kind::Move && !error) return moved(s);
        const std::wstring_view source =
            s.kind == Step::Kind::MakeFolder ? std::wstring_view() : std::wstring_view(sourceOf(s.entry));
        switch (s.kind) {
        case Step::Kind::Move:
        case Step::Kind::Stop:
            if (s.kind == Step::Kind::Stop && dry_) {
                stop(s, s.error);
                return;
            }
            if (error) {
                if (organise::skippedAtTheMove(s, error, options_.engine.onConflict)) {
                    ++passedOver_;
                    emit(L"skip", s, L"\"reason\":\"exists\"", L"skipped ", source, L": ", &destinationOf(s),
                         L" exists");
                } else {
                    stop(s, error);
                }
                return;
            }
            return moved(s);
        case Step::Kind::Skip:
            ++passedOver_;
            emit(L"skip", s, L"\"reason\":\"exists\"", dry_ ? L"would skip " : L"skipped ", source, L": ",
                 &destinationOf(s), L" exists");
            return;
        case Step::Kind::Stay:
            ++passedOver_;
            emit(L"stay", s, {}, dry_ ? L"would leave " : L"left ", source, L": it is in the rule's folder already");
            return;
        case Step::Kind::PassOver:
            ++passedOver_;
            emit(L"pass-over", s, {}, dry_ ? L"would pass over " : L"passed over ", source,
                 L": an earlier rule took it");
            return;
        case Step::Kind::MakeFolder:
            if (error) return stop(s, error);
            emit(L"make-folder", s, {}, dry_ ? L"would make folder " : L"made folder ", destinationOf(s));
            return;
        }
    }

    // The end: after a stop, the files the run leaves unmoved; then the summary.
    void finish(bool rulesFound) {
        clearProgress();
        // A preview shows every file it would leave; a run, after a stop.
        if (stopped_ || dry_) {
            for (size_t i = 0; i < listing_.size(); ++i) {
                if (movedEntry_[i]) continue;
                if (options_.quiet) break;
                const std::wstring_view verb = dry_ ? L"would leave " : L"left ";
                if (!options_.json) {
                    clearProgress();
                    const std::wstring_view folder = listing_.folder(i);
                    const std::string* start = left_.bytes(0, folder, [&] {
                        return std::array<std::wstring_view, 2>{verb, folder};
                    });
                    if (start && ctx_.out.asciiLine({*start, listing_.name(i)})) continue;
                }
                line_.clear();
                if (options_.json) {
                    line_ += L"{\"action\":\"left\",\"source\":";
                    appendJsonString(line_, displayPath(sourceOf(i)));
                    line_ += L"}";
                } else {
                    line_ += verb;
                    appendDisplayPath(line_, sourceOf(i));
                }
                out(line_);
            }
        }
        const int64_t left = static_cast<int64_t>(listing_.size()) - moved_;
        if (options_.json) {
            summary(L"{\"summary\":{\"moved\":" + num(moved_) + L",\"passed_over\":" + num(passedOver_) +
                    L",\"left\":" + num(left) + L",\"stopped\":" + (stopped_ ? L"true" : L"false") + L",\"dry_run\":" +
                    (dry_ ? L"true" : L"false") + L"}}");
            return;
        }
        if (!rulesFound) summary(L"no rules file at " + displayPath(ctx_.rules.path) + L": nothing to do");
        summary(dry_ ? L"would move " + num(moved_) + L", pass over " + num(passedOver_) + L", leave " + num(left)
                     : L"moved " + num(moved_) + L", passed over " + num(passedOver_) + L", left " + num(left));
    }

    bool stopped() const { return stopped_; }
    int error() const { return error_; }
    const std::wstring& stopDetail() const { return stopDetail_; }

private:
    // The parts of a line that repeat from line to line, as bytes narrowed
    // once and made again only for another rule or folder: the fixed words
    // and the folder, say. None when they are not all printable ASCII (the
    // line then goes the way that escapes).
    class Said {
    public:
        // What parts() gives (an array of texts), asked for only when record
        // or folder differ from the last time.
        template <class Parts>
        const std::string* bytes(int64_t record, std::wstring_view folder, const Parts& parts) {
            if (record != record_ || folder.data() != folder_ || folder.size() != length_ || !made_) {
                record_ = record;
                folder_ = folder.data();
                length_ = folder.size();
                made_ = true;
                bytes_.clear();
                plain_ = true;
                for (const std::wstring_view part : parts()) plain_ = plain_ && appendPlain(bytes_, part);
            }
            return plain_ ? &bytes_ : nullptr;
        }

    private:
        int64_t record_ = 0;
        const wchar_t* folder_ = nullptr;
        size_t length_ = 0;
        bool made_ = false, plain_ = false;
        std::string bytes_;
    };

    // The line of a move, the most frequent by far: its parts written
    // straight out where they need no escape, else built in one piece.
    void moved(const Step& s) {
        ++moved_;
        movedEntry_[s.entry] = 1;
        if (options_.json) {
            emit(L"move", s, s.renamed ? L"\"renamed\":true" : L"\"renamed\":false", L"", {});
        } else if (!options_.quiet) {
            // The line's fixed parts with their lengths known when compiled,
            // not counted again at each line.
            static constexpr std::wstring_view kRule = L"rule ", kWouldMove = L": would move ", kMoved = L": moved ",
                                               kArrow = L" -> ", kRenamed = L" (its own name is taken)";
            const std::wstring_view verb = dry_ ? kWouldMove : kMoved;
            const std::wstring_view renamed = s.renamed ? kRenamed : std::wstring_view();
            const std::wstring_view name = listing_.name(s.entry);
            wchar_t digits[24];
            clearProgress();
            // "rule N: would move " and the source's folder; then the name;
            // then " -> " and the destination, which for a move under its
            // own name into its rule's folder is that folder joined to the
            // name (as path::appendJoin joins them), never made.
            const std::wstring_view from = listing_.folder(s.entry);
            const std::string* start = before_.bytes(s.record, from, [&] {
                return std::array<std::wstring_view, 4>{kRule, numberText(digits, s.record), verb, from};
            });
            const std::string* arrow = nullptr;
            const std::wstring* const into = plan_.joinedFolder(s);
            const bool joined = into != nullptr;
            if (start && joined) {
                arrow = after_.bytes(s.record, *into, [&] {
                    return std::array<std::wstring_view, 3>{kArrow, *into, path::kJoint};
                });
            }
            if (!(arrow ? ctx_.out.asciiLine({*start, name, *arrow, name, renamed})
                        : start && !joined && ctx_.out.asciiLine({*start, name, kArrow, s.destination, renamed}))) {
                const std::wstring& destination = destinationOf(s);
                std::wstring& text = line_;
                text.clear();
                text += kRule;
                appendNumber(text, s.record);
                text += verb;
                appendDisplayPath(text, sourceOf(s.entry));
                text += kArrow;
                appendDisplayPath(text, destination);
                text += renamed;
                out(text);
            }
        }
        progress();
    }

    void stop(const Step& s, int error) {
        stopped_ = true;
        error_ = error;
        const std::wstring what = s.kind == Step::Kind::MakeFolder
                                      ? L"making folder " + displayPath(destinationOf(s))
                                      : std::wstring(sourceOf(s.entry)) + L" -> " + displayPath(destinationOf(s));
        stopDetail_ =
            L"rule " + num(s.record) + L": " + what + (dry_ ? L": the run would stop here" : L": the run stopped here");
        if (options_.json) {
            out(L"{\"action\":\"stop\",\"rule\":" + num(s.record) + L",\"source\":" +
                jsonString(s.kind == Step::Kind::MakeFolder ? std::wstring_view() : displayPath(sourceOf(s.entry))) +
                L",\"destination\":" + jsonString(displayPath(destinationOf(s))) + L",\"error\":" + num(error) +
                L",\"description\":" + jsonString(standardDescription(error)) + L"}");
        } else if (dry_) {
            out(L"rule " + num(s.record) + L": would stop at " + what + L": error " + num(error) + L": " +
                standardDescription(error));
        }
    }

    // A step's line: as JSON, or as "rule N: " verb what, then more and its
    // destination when given, and end; the text built in the reused line.
    void emit(const wchar_t* action, const Step& s, std::wstring_view extra, const wchar_t* verb,
              std::wstring_view what, const wchar_t* more = L"", const std::wstring* destination = nullptr,
              const wchar_t* end = L"") {
        if (options_.quiet) return;
        if (options_.json) {
            std::wstring& o = line_;
            o.clear();
            o += L"{\"action\":\"";
            o += action;
            o += L"\",\"rule\":";
            appendNumber(o, s.record);
            if (s.kind == Step::Kind::MakeFolder) {
                o += L",\"folder\":";
                appendJsonString(o, displayPath(destinationOf(s)));
            } else {
                o += L",\"source\":";
                appendJsonString(o, displayPath(sourceOf(s.entry)));
                if (s.kind != Step::Kind::PassOver && s.kind != Step::Kind::Stay) {
                    o += L",\"destination\":";
                    appendJsonString(o, displayPath(destinationOf(s)));
                }
            }
            if (!extra.empty()) {
                o += L',';
                o += extra;
            }
            o += L'}';
            out(o);
            return;
        }
        line_.clear();
        line_ += L"rule ";
        appendNumber(line_, s.record);
        line_ += L": ";
        line_ += verb;
        appendDisplayPath(line_, what);
        line_ += more;
        if (destination) appendDisplayPath(line_, *destination);
        line_ += end;
        out(line_);
    }

    // A line per step; --quiet keeps only the summary.
    void out(const std::wstring& line) {
        if (!options_.quiet) summary(line);
    }
    // Text shows a name's control characters escaped; JSON has its own escapes.
    void summary(const std::wstring& line) {
        clearProgress();
        if (options_.json) {
            if (!ctx_.out.asciiLine({line})) ctx_.out.line(line);
        } else {
            writeShownLine(ctx_.out, line);
        }
    }

    // On a terminal, a long run shows how far it has come on standard error.
    void progress() {
        if (!progressOn_) return;
        if (moved_ % 100 != 0 && static_cast<size_t>(moved_) != progressTotal_) return;
        ctx_.err.write(L"\rsortivo: moved " + num(moved_) + L" of " + num(static_cast<int64_t>(progressTotal_)));
        progressShown_ = true;
    }
    void clearProgress() {
        if (!progressShown_) return;
        ctx_.err.write(L"\r\x1b[K");
        progressShown_ = false;
    }

    static constexpr size_t kProgressFrom = 300;
    Context& ctx_;
    const RunOptions& options_;
    // A step's destination, as its plan gives it, in room used again.
    const std::wstring& destinationOf(const Step& s) { return plan_.destination(s, destinationRoom_); }
    // A listed file's path, the same way.
    const std::wstring& sourceOf(size_t entry) { return listing_.path(entry, sourceRoom_); }

    const organise::Plan& plan_;
    const organise::Listing& listing_;
    bool dry_;
    int64_t moved_ = 0, passedOver_ = 0;
    std::vector<char> movedEntry_;
    bool stopped_ = false;
    int error_ = 0;
    std::wstring stopDetail_;
    size_t progressTotal_ = 0;
    bool progressOn_ = false;  // shown: a run's many moves, to a terminal
    bool progressShown_ = false;
    Said before_, after_, left_;  // a move's line before its name and before its destination's; a left file's
    std::wstring line_;
    std::wstring destinationRoom_;  // the last move's line, its room used again
    std::wstring sourceRoom_;
};

}  // namespace sortivo::cli
