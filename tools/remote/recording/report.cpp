// The report's page: one self-contained file from one or several read recordings.
#include "report.h"

#include "recording_format.h"
#include "report_assets.h" // page/report.css and page/report.js, embedded at build time

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace remote
{

namespace
{

// The most distinct texts a failures group names one by one; the rest are counted.
constexpr std::size_t kNamedTexts = 10;

// Fits text for element content and for attribute values in double quotes, the one kind of quote
// this page writes around attributes. A single quote passes through unchanged, so a value from
// here must not go into a single-quoted attribute. Each character is looked at once, so an
// ampersand written by an escape is not escaped again.
std::string Html(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A JSON string that can stand inside a <script> element.
std::string ScriptString(const std::string &text)
{
    // The replacement works on the finished JSON. Done on the raw text first, the backslash it
    // puts in would itself be escaped and the reader would see the escape instead of the
    // character.
    std::string json = JsonString(text);
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        // An HTML parser ends a script element at its closing tag even inside a JSON string. With
        // this character written as an escape no such tag can appear, and a JSON parser turns it
        // back, so the data stays the same.
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

// "1:02:03.4" from milliseconds.
std::string RunTime(std::int64_t ms)
{
    char text[40];
    // Every unit is cut off, not rounded: 3723456 ms gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60
    // = 3 seconds and 456 / 100 = 4 tenths, so "1:02:03.4". Hours do not wrap into days, which
    // matters for summed run times: 90000000 ms reads "25:00:00.0".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60),
                  (long long)(ms % 1000 / 100));
    return text;
}

// The element names of one recording's part of the page: as they are for a page of one, with a
// suffix of its own for each recording of a page of several, so none is met twice.
struct Part {
    std::string suffix; // "" or "-2"
    int level = 2;      // of its section headings

    // Starts with a space so that it can follow a tag's name directly. With suffix "-2",
    // Id("summary") gives id="summary-2". Nothing is escaped here, so names must be plain words.
    std::string Id(const char *name) const { return std::string(" id=\"") + name + suffix + "\""; }
    std::string H(const std::string &text) const
    {
        // The text goes in as markup, unescaped; callers pass fixed words or a RunTime result.
        // Text from a recording would have to go through Html first.
        const std::string n = std::to_string(level);
        return "<h" + n + ">" + text + "</h" + n + ">\n";
    }
};

struct Totals {
    long long held = 0;
    long long failed = 0;
};

// Sums the counters the recording keeps for its script lines, not the entries of r.failures. A
// failure whose line was never listed therefore shows in the failures table without adding to
// these totals.
Totals TotalsOf(const RunRecord &r)
{
    Totals t;
    for (const RunRecord::Line &line : r.lines) {
        t.held += line.held;
        t.failed += line.failed;
    }
    return t;
}

// An outage that never came back lasts to the end of the recording.
std::int64_t OutageLength(const RunRecord &r, const RunRecord::Outage &o)
{
    // A negative length means the port was not back. With an end of 60000 and an outage from 45000
    // that gives 15000 ms; the lower bound of 0 keeps an outage that starts after the end from
    // counting negative.
    return o.length >= 0 ? o.length : std::max<std::int64_t>(0, r.end - o.from);
}

// Outages still open count up to r.end, so the summary, the port rows and the list of recordings
// all show the same sum.
std::int64_t OutageTotal(const RunRecord &r)
{
    std::int64_t total = 0;
    for (const RunRecord::Outage &o : r.outages)
        total += OutageLength(r, o);
    return total;
}

// "2, 0:00:03.1 in all", or "0".
std::string OutagesText(std::size_t count, std::int64_t totalMs)
{
    return count == 0 ? std::string("0")
                      : std::to_string(count) + ", " + RunTime(totalMs) + " in all";
}

std::string Ended(const RunRecord &r)
{
    // endHow and status are filled only when the run ended; an early end must not print the -1
    // that status starts with.
    return r.endedEarly ? std::string("not recorded")
                        : r.endHow + ", exit status " + std::to_string(r.status);
}

// The failures of one script line, in time order.
struct FailureGroup {
    std::string where;
    std::string text;
    std::vector<std::size_t> members;      // indexes into the record's failures
    std::map<std::string, long long> seen; // each distinct text seen, and how often
};

// By script line, in the script's order; a failure of a line the recording never listed comes
// after them, grouped by where it was.
std::vector<FailureGroup> GroupFailures(const RunRecord &r, std::vector<int> &groupOf)
{
    std::vector<FailureGroup> groups;
    // Maps a place in the script to its position in groups. The positions hold only until the
    // erase below moves the groups, so the map must not be used after it.
    std::map<std::string, std::size_t> index;
    // Seeds the groups in script order. The failed count is tested first, so a line without
    // failures takes no entry, and a second line with the same place finds the entry taken and
    // shares the first one's group.
    for (const RunRecord::Line &line : r.lines)
        if (line.failed > 0 && index.emplace(line.where, groups.size()).second)
            groups.push_back({line.where, line.text, {}, {}});
    for (std::size_t i = 0; i < r.failures.size(); ++i) {
        const RunRecord::Failure &f = r.failures[i];
        // groups.size() is the position a new group would get; if the place is already known,
        // emplace ignores it and returns the existing entry.
        auto [it, added] = index.emplace(f.where, groups.size());
        if (added)
            groups.push_back({f.where, f.text, {}, {}});
        FailureGroup &g = groups[it->second];
        // Indexes are added in the record's order, so the front member is the group's first
        // failure and the back one its last. GroupHead relies on that.
        g.members.push_back(i);
        ++g.seen[f.detail];
    }
    // A line counted as failed whose failures the recording doesn't hold has no group.
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [](const FailureGroup &g) { return g.members.empty(); }),
                 groups.end());
    // Filled only now, since the erase may have shifted the groups. If a:1 is counted as failed
    // but has no entries, and the failures are at a:3, b:9 and a:3, the groups left are a:3 and
    // b:9 and groupOf is 0, 1, 0. Each failure belongs to exactly one group, so every entry gets
    // its real value.
    groupOf.assign(r.failures.size(), 0);
    for (std::size_t k = 0; k < groups.size(); ++k)
        for (const std::size_t i : groups[k].members)
            groupOf[i] = int(k);
    return groups;
}

// Writes one object for each status field, in the order of kStatusItems, even for a field without
// segments. Texts are stored once and segments refer to them by index, which keeps a field that
// flips between a few values small.
void Lanes(std::ostringstream &out, const RunRecord &r)
{
    for (int i = 0; i < trevalo::kStatusItemCount; ++i) {
        std::map<std::string, int> index;
        std::vector<std::string> texts;
        // Segments are collected apart because the texts come first in the output, but both are
        // found in the same walk.
        std::ostringstream seg;
        bool first = true;
        for (const RunRecord::Segment &s : r.lanes[i]) {
            auto [it, added] = index.emplace(s.text, int(texts.size()));
            if (added)
                texts.push_back(s.text);
            // A flat list of time and text index. Segments "OFF" at 0, "ON" at 500 and "OFF" at
            // 900 give texts OFF, ON and seg 0,0,500,1,900,0, so a reader must step by two.
            seg << (first ? "" : ",") << s.from << "," << it->second;
            first = false;
        }
        out << (i ? "," : "") << "{\"name\":" << ScriptString(trevalo::kStatusItems[i].label)
            << ",\"texts\":[";
        for (std::size_t k = 0; k < texts.size(); ++k)
            out << (k ? "," : "") << ScriptString(texts[k]);
        out << "],\"seg\":[" << seg.str() << "]}";
    }
}

// Uses the same scheme as Lanes: pairs of time and name index, then the names. Here the pairs can
// go straight to the output, because the names follow them.
void Keys(std::ostringstream &out, const RunRecord &r)
{
    out << "\"keys\":[";
    std::map<std::string, int> keyIndex;
    std::vector<std::string> keyNames;
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        auto [it, added] = keyIndex.emplace(r.keys[i].what, int(keyNames.size()));
        if (added)
            keyNames.push_back(r.keys[i].what);
        out << (i ? "," : "") << r.keys[i].t << "," << it->second;
    }
    out << "],\"keyNames\":[";
    for (std::size_t k = 0; k < keyNames.size(); ++k)
        out << (k ? "," : "") << ScriptString(keyNames[k]);
    out << "]";
}

// Builds the JSON object the page's script reads. groupOf must come from the GroupFailures call
// that made groups, on this same record, since it is read in step with r.failures.
std::string Data(const RunRecord &r, const std::vector<FailureGroup> &groups,
                 const std::vector<int> &groupOf)
{
    std::ostringstream out;
    out << "{\"start\":" << ScriptString(r.started) << ",\"end\":" << r.end << ",\"lanes\":[";
    Lanes(out, r);
    out << "],";
    Keys(out, r);
    // Each failure names its group, the script line whose row of the density strip it counts in.
    out << ",\"failLines\":[";
    // The position in this list is the group number that ends each failure below, and also the
    // data-group that GroupHead writes. All three must keep the same order.
    for (std::size_t k = 0; k < groups.size(); ++k)
        out << (k ? "," : "") << ScriptString(groups[k].where);
    out << "],\"fails\":[";
    for (std::size_t i = 0; i < r.failures.size(); ++i) {
        const RunRecord::Failure &f = r.failures[i];
        // An array without names: time, wall time, pass, place, step, detail, group. Its reader
        // goes by position, so adding or moving an element changes the format.
        out << (i ? "," : "") << "[" << f.t << "," << ScriptString(f.wall) << "," << f.pass << ","
            << ScriptString(f.where) << "," << ScriptString(f.text) << "," << ScriptString(f.detail)
            << "," << groupOf[i] << "]";
    }
    // Minute and count, for the minutes that had frames only.
    out << "],\"fpm\":[";
    for (std::size_t i = 0; i < r.framesPerMinute.size(); ++i)
        out << (i ? "," : "") << r.framesPerMinute[i].minute << "," << r.framesPerMinute[i].frames;
    out << "],\"silences\":[";
    for (std::size_t i = 0; i < r.silences.size(); ++i)
        out << (i ? "," : "") << r.silences[i].from << "," << r.silences[i].length;
    out << "]";
    // Only a recording that lost its port carries them, so one that never did keeps its page.
    if (!r.outages.empty()) {
        out << ",\"outages\":[";
        for (std::size_t i = 0; i < r.outages.size(); ++i) {
            const RunRecord::Outage &o = r.outages[i];
            // The length is already resolved for an open outage, so the 0 or 1 after it is what
            // tells an outage that lasted to the end of the recording (0) from one the port came
            // back from (1).
            out << (i ? "," : "") << "[" << o.from << "," << OutageLength(r, o) << ","
                << (o.length < 0 ? 0 : 1) << "," << ScriptString(o.message) << "]";
        }
        out << "]";
    }
    out << "}";
    return out.str();
}

void Summary(std::ostringstream &out, const RunRecord &r, const std::string &source,
             const Part &part)
{
    const Totals totals = TotalsOf(r);
    if (r.endedEarly)
        out << "<p" << part.Id("ended-early") << ">The recording ends early"
            << (r.cutMidLine ? ", in the middle of a line" : "")
            << ": the run was cut short or is still going. What follows goes up to "
            << RunTime(r.end) << ".</p>\n";
    out << "<table" << part.Id("summary") << "><tr><th>Recording</th><td>" << Html(source)
        << "</td></tr><tr><th>Port</th><td>" << Html(r.port)
        << "</td></tr><tr><th>Scripts</th><td>";
    for (std::size_t i = 0; i < r.scripts.size(); ++i)
        out << (i ? ", " : "") << Html(r.scripts[i]);
    out << "</td></tr><tr><th>Started</th><td>" << Html(r.started)
        << "</td></tr><tr><th>Run time</th><td" << part.Id("run-time") << ">" << RunTime(r.end)
        << "</td></tr><tr><th>Passes</th><td" << part.Id("passes") << ">" << r.passes
        << "</td></tr><tr><th>Expectations</th><td" << part.Id("totals") << ">" << totals.held
        << " held, <span class=\"" << (totals.failed ? "bad" : "") << "\">" << totals.failed
        << " failed</span></td></tr>";
    // The row appears only when there was an outage. The attributes hold the exact count and
    // milliseconds, while the text is cut to tenths of a second.
    if (!r.outages.empty())
        out << "<tr><th>Outages</th><td" << part.Id("outages") << " data-count=\""
            << r.outages.size() << "\" data-total=\"" << OutageTotal(r) << "\">"
            << OutagesText(r.outages.size(), OutageTotal(r)) << "</td></tr>";
    out << "<tr><th>Ended</th><td" << part.Id("ended") << ">" << Html(Ended(r))
        << "</td></tr></table>\n";
    // Tested a second time because the row above belongs inside the summary table, while the list
    // is a table of its own that can start only after that one is closed.
    if (!r.outages.empty()) {
        out << "<table" << part.Id("outage-list")
            << "><tr><th>Lost at</th><th>Length</th><th>The system said</th></tr>\n";
        for (const RunRecord::Outage &o : r.outages)
            out << "<tr class=\"outage\" data-from=\"" << o.from << "\" data-length=\""
                << OutageLength(r, o) << "\"><td>" << RunTime(o.from) << "</td><td>"
                << RunTime(OutageLength(r, o)) << (o.length < 0 ? ", not back by the end" : "")
                << "</td><td>" << Html(o.message) << "</td></tr>\n";
        out << "</table>\n";
    }
}

void ScriptLines(std::ostringstream &out, const RunRecord &r, const Part &part)
{
    out << part.H("Script lines") << "<table" << part.Id("lines")
        << "><tr><th>Line</th><th>Expectation</th><th>Held</th><th>Failed</th></tr>\n";
    // Lists every recorded line, also those that never failed; only lines with failures get a
    // group in the failures table.
    for (const RunRecord::Line &line : r.lines)
        out << "<tr><td>" << Html(line.where) << "</td><td>" << Html(line.text)
            << "</td><td class=\"n\">" << line.held << "</td><td class=\"n"
            << (line.failed ? " bad" : "") << "\">" << line.failed << "</td></tr>\n";
    out << "</table>\n";
}

void Timeline(std::ostringstream &out, const Part &part)
{
    // Only empty containers and the hint are written here, which is why no record is passed in.
    // The ids carry the part's suffix, so each recording of a larger page has its own canvas and
    // detail box.
    out << part.H("Timeline")
        << "<p class=\"hint\">Blue: keys sent. Red: failed expectations, click one for what was "
        << "seen; where they are too many to tell apart, a strip under the fields counts them by "
        << "script line (darker: more). Wheel zooms, drag moves, double click shows the whole "
        << "run.</p>\n<div" << part.Id("timeline") << " class=\"timeline\"><div" << part.Id("names")
        << " class=\"names\"><div" << part.Id("names-top") << "></div></div><div" << part.Id("plot")
        << " class=\"plot\"><canvas" << part.Id("canvas") << "></canvas></div></div>\n<div"
        << part.Id("detail") << " class=\"detail\"></div>\n";
}

// "2026-12-16T06:00:12.345Z (run time 0:00:12.3)"
std::string At(const RunRecord::Failure &f)
{
    // The wall time is text from the recording and needs escaping; RunTime yields only digits and
    // punctuation.
    return Html(f.wall) + " (run time " + RunTime(f.t) + ")";
}

// Opens the group's tbody and leaves it open for Failures to close. The group must have at least
// one member, because its first and last are read straight away; GroupFailures has dropped the
// empty ones.
void GroupHead(std::ostringstream &out, const RunRecord &r, const FailureGroup &g, std::size_t k)
{
    const RunRecord::Failure &first = r.failures[g.members.front()];
    const RunRecord::Failure &last = r.failures[g.members.back()];
    std::vector<std::pair<std::string, long long>> seen(g.seen.begin(), g.seen.end());
    // The copy comes out of the map in text order and the sort is stable, so texts seen equally
    // often stay in text order and the same recording gives the same page each time.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    out << "<tbody class=\"failure-group\" data-group=\"" << k << "\" data-where=\""
        << Html(g.where) << "\" data-count=\"" << g.members.size() << "\" data-texts=\""
        << seen.size() << "\"><tr class=\"group\"><th colspan=\"6\"><span class=\"where\">"
        << Html(g.where) << "</span>: " << Html(g.text) << ". <span class=\"count\">"
        << g.members.size() << (g.members.size() == 1 ? " failure" : " failures")
        << "</span>, first " << At(first) << ", last " << At(last) << ". Seen:<ul class=\"seen\">";
    for (std::size_t k = 0; k < seen.size() && k < kNamedTexts; ++k)
        out << "<li><span class=\"n\">" << seen[k].second << " ×</span> " << Html(seen[k].first)
            << "</li>";
    // With 13 distinct texts, the ten most frequent are named and the last line says "and 3 other
    // texts" with the sum of their counts. The counts of the whole list thus still add up to the
    // group's failures.
    if (seen.size() > kNamedTexts) {
        long long others = 0;
        for (std::size_t k = kNamedTexts; k < seen.size(); ++k)
            others += seen[k].second;
        out << "<li class=\"others\">and " << seen.size() - kNamedTexts << " other texts, "
            << others << " times in all</li>";
    }
    out << "</ul></th></tr>\n";
}

// The group heads stand in the page; the rows under them, one a failure, are made by the page's
// script from its data once the timeline is drawn, so thousands of failures neither double the
// page's size nor hold back its first drawing.
void Failures(std::ostringstream &out, const RunRecord &r, const std::vector<FailureGroup> &groups,
              const Part &part)
{
    out << part.H("Failures") << "<table" << part.Id("failures")
        << " class=\"failures\"><thead><tr><th>Time</th><th>Run time</th><th>Pass</th>"
        << "<th>Line</th><th>Expectation</th><th>Seen</th></tr></thead>\n";
    // k becomes the head's data-group and must match the group numbers in Data, so both have to
    // get the same groups in the same order.
    for (std::size_t k = 0; k < groups.size(); ++k) {
        GroupHead(out, r, groups[k], k);
        out << "</tbody>\n";
    }
    out << "</table>\n";
}

// silenceMs is only printed in the heading, nothing is filtered by it. It has to be the threshold
// the recording was read with, or the heading will not fit the silences listed.
void Frames(std::ostringstream &out, const RunRecord &r, std::int64_t silenceMs, const Part &part)
{
    out << part.H("Frames") << "<table" << part.Id("frames") << "><tr><th>Frames</th><td"
        << part.Id("frame-count") << ">" << r.frames
        << "</td></tr><tr><th>Frames the console shows nowhere</th><td" << part.Id("unknown-frames")
        << ">" << r.unknownFrames << "</td></tr><tr><th>Bytes outside frames</th><td"
        << part.Id("bytes-outside") << ">" << r.bytesOutside
        << "</td></tr><tr><th>Longest time without a frame</th><td" << part.Id("longest-silence")
        << ">" << RunTime(r.longestSilence)
        << "</td></tr></table>\n<p>Frames per minute (highest <span" << part.Id("fpm-max")
        << "></span>):</p><div><canvas" << part.Id("fpm") << "></canvas></div>\n"
        << part.H("Silences of at least " + RunTime(silenceMs)) << "<table" << part.Id("silences")
        << "><tr><th>From</th><th>Length</th></tr>\n";
    for (const RunRecord::Silence &s : r.silences)
        out << "<tr class=\"silence\" data-from=\"" << s.from << "\" data-length=\"" << s.length
            << "\"><td>" << RunTime(s.from) << "</td><td>" << RunTime(s.length) << "</td></tr>\n";
    out << "</table>\n";
    if (!r.notes.empty()) {
        out << part.H("Notes") << "<ul" << part.Id("notes") << ">";
        for (const std::string &note : r.notes)
            out << "<li>" << Html(note) << "</li>";
        out << "</ul>\n";
    }
}

// One recording's summary, lines, timeline, failures and frames, with the data its script draws.
void Recording(std::ostringstream &out, const RunRecord &r, const std::string &source,
               std::int64_t silenceMs, const Part &part)
{
    std::vector<int> groupOf;
    // Grouped once and shared: Failures writes the heads and Data the numbers pointing at them.
    // groupOf is filled by this call, so it must come before Data.
    const std::vector<FailureGroup> groups = GroupFailures(r, groupOf);
    Summary(out, r, source, part);
    ScriptLines(out, r, part);
    Timeline(out, part);
    Failures(out, r, groups, part);
    Frames(out, r, silenceMs, part);
    // The JSON is not passed through Html, because entities are not decoded inside a script
    // element; ScriptString has already dealt with what could end it. data-suffix tells which ids
    // belong to this data.
    out << "<script" << part.Id("data") << " type=\"application/json\" class=\"run-data\" "
        << "data-suffix=\"" << part.suffix << "\">" << Data(r, groups, groupOf) << "</script>\n";
}

std::string Head(const std::string &title)
{
    // The title is escaped here, so callers pass it raw; escaping it before as well would show the
    // entities as text.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
           Html(title) + "</title><style>" + std::string(kPageStyle) + "</style></head><body>\n";
}

std::string Tail()
{
    // Placed last in the body, so that every element and data block of the page has been parsed
    // when the script runs.
    return "<script>" + std::string(kPageScript) + "</script>\n</body></html>\n";
}

// What the recordings of one port add up to.
struct PortTotals {
    // ByPort and Overall fill this struct by position, so a field added or moved here must be
    // followed in both.
    std::string port;
    int recordings = 0;
    std::string firstStarted;
    std::int64_t runTime = 0;
    long long passes = 0;
    Totals totals;
    std::size_t outages = 0;
    std::int64_t outageMs = 0; // all of them together
    int endedEarly = 0;
};

// Ports come out in the order they are first met in sources. The search is linear, over the ports
// found so far.
std::vector<PortTotals> ByPort(const std::vector<ReportSource> &sources)
{
    std::vector<PortTotals> ports;
    for (const ReportSource &s : sources) {
        const RunRecord &r = s.record;
        auto it = std::find_if(ports.begin(), ports.end(),
                               [&](const PortTotals &p) { return p.port == r.port; });
        // A new entry starts with this recording's own start time, not an empty text: an empty one
        // sorts before any other, and the minimum below would never leave it. The counters start
        // at 0, as the lines below add this recording too.
        if (it == ports.end())
            it = ports.insert(ports.end(), PortTotals{r.port, 0, r.started, 0, 0, {}, 0, 0, 0});
        const Totals t = TotalsOf(r);
        ++it->recordings;
        // Compares text, which is time order as long as the start times share one fixed-width
        // format and time zone.
        it->firstStarted = std::min(it->firstStarted, r.started);
        it->runTime += r.end;
        it->passes += r.passes;
        it->totals.held += t.held;
        it->totals.failed += t.failed;
        it->outages += r.outages.size();
        it->outageMs += OutageTotal(r);
        it->endedEarly += r.endedEarly ? 1 : 0;
    }
    return ports;
}

std::string Failed(long long failed)
{
    return "<td class=\"n" + std::string(failed ? " bad" : "") + "\">" + std::to_string(failed) +
           "</td>";
}

// The count and the total length as data, for a script or a reader of the page's text.
std::string Outages(std::size_t count, std::int64_t totalMs)
{
    return "<td class=\"n\" data-count=\"" + std::to_string(count) + "\" data-total=\"" +
           std::to_string(totalMs) + "\">" + OutagesText(count, totalMs) + "</td>";
}

void PortRow(std::ostringstream &out, const PortTotals &p, const char *cell)
{
    // Only the first cell takes the tag given in cell, "td" for a port and "th" for the sum. The
    // nine cells must stay in the order of the head that Overall writes.
    out << "<tr><" << cell << ">" << Html(p.port) << "</" << cell << "><td class=\"n\">"
        << p.recordings << "</td><td>" << Html(p.firstStarted) << "</td><td>" << RunTime(p.runTime)
        << "</td><td class=\"n\">" << p.passes << "</td><td class=\"n\">" << p.totals.held
        << "</td>" << Failed(p.totals.failed) << Outages(p.outages, p.outageMs)
        << "<td class=\"n\">" << p.endedEarly << "</td></tr>\n";
}

void Overall(std::ostringstream &out, const std::vector<ReportSource> &sources)
{
    const std::vector<PortTotals> ports = ByPort(sources);
    // Needs at least one source: the sum takes its first start time from the first port, for the
    // same reason as in ByPort.
    PortTotals all{"All", 0, ports.front().firstStarted, 0, 0, {}, 0, 0, 0};
    out << "<table id=\"overall\"><thead><tr><th>Port</th><th>Recordings</th><th>First "
        << "started</th><th>Run time</th><th>Passes</th><th>Held</th><th>Failed</th><th>Outages"
        << "</th><th>Ended early</th></tr></thead>\n";
    for (const PortTotals &p : ports) {
        PortRow(out, p, "td");
        all.recordings += p.recordings;
        all.firstStarted = std::min(all.firstStarted, p.firstStarted);
        all.runTime += p.runTime;
        all.passes += p.passes;
        all.totals.held += p.totals.held;
        all.totals.failed += p.totals.failed;
        all.outages += p.outages;
        all.outageMs += p.outageMs;
        all.endedEarly += p.endedEarly;
    }
    out << "<tfoot class=\"all\">";
    // Written after the loop, when all holds the sums of every port.
    PortRow(out, all, "th");
    out << "</tfoot></table>\n<h2>Recordings</h2>\n<table id=\"recordings\"><thead><tr><th>"
        << "</th><th>Recording</th><th>Port</th><th>Started</th><th>Run time</th><th>Passes</th>"
        << "<th>Held</th><th>Failed</th><th>Outages</th><th>Ended</th></tr></thead>\n";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const RunRecord &r = sources[i].record;
        const Totals t = TotalsOf(r);
        // The link's target is the id of the section that Page writes for the same index. Both
        // count from 1, so the first recording is rec-1.
        out << "<tr><td class=\"n\">" << i + 1 << "</td><td><a href=\"#rec-" << i + 1 << "\">"
            << Html(sources[i].name) << "</a></td><td>" << Html(r.port) << "</td><td>"
            << Html(r.started) << "</td><td>" << RunTime(r.end) << "</td><td class=\"n\">"
            << r.passes << "</td><td class=\"n\">" << t.held << "</td>" << Failed(t.failed)
            << Outages(r.outages.size(), OutageTotal(r)) << "<td>" << Html(Ended(r))
            << "</td></tr>\n";
    }
    out << "</table>\n";
}

} // namespace

std::string Page(const RunRecord &r, const std::string &source, std::int64_t silenceMs)
{
    std::ostringstream out;
    out << Head("trevalo-remote run: " + source) << "<h1>trevalo-remote run of " << Html(r.started)
        << "</h1>\n";
    // The default Part has no suffix and puts section headings at level 2, right below the page's
    // h1.
    Recording(out, r, source, silenceMs, Part{});
    out << Tail();
    return out.str();
}

std::string Page(const std::vector<ReportSource> &sources, std::int64_t silenceMs)
{
    // A single recording gets the plain page, without the overall tables and with ids that carry
    // no suffix.
    if (sources.size() == 1)
        return Page(sources.front().record, sources.front().name, silenceMs);
    std::ostringstream out;
    out << Head("trevalo-remote report: " + std::to_string(sources.size()) + " recordings")
        << "<h1>trevalo-remote report over " << sources.size() << " recordings</h1>\n";
    Overall(out, sources);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // The third recording gets suffix "-3", so its summary has the id summary-3. Level 3 puts
        // its headings under the h2 of its section.
        const Part part{"-" + std::to_string(i + 1), 3};
        out << "<section class=\"recording\" id=\"rec-" << i + 1 << "\">\n<h2>" << i + 1 << ". "
            << Html(sources[i].name) << "</h2>\n";
        Recording(out, sources[i].record, sources[i].name, silenceMs, part);
        out << "</section>\n";
    }
    out << Tail();
    return out.str();
}

} // namespace remote
