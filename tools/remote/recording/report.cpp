// The report's page: one self-contained file from a read recording.
#include "report.h"

#include "recording_format.h"
#include "report_assets.h" // page/report.css and page/report.js, embedded at build time

#include <cstdio>
#include <map>
#include <sstream>

namespace remote
{

namespace
{

// The most failures listed one by one in the page's table; the timeline marks them all.
constexpr std::size_t kListedFailures = 1000;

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
    std::string json = JsonString(text);
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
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
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60),
                  (long long)(ms % 1000 / 100));
    return text;
}

std::string Data(const RunRecord &r)
{
    std::ostringstream out;
    out << "{\"start\":" << ScriptString(r.started) << ",\"end\":" << r.end << ",\"lanes\":[";
    for (int i = 0; i < trevalo::kStatusItemCount; ++i) {
        std::map<std::string, int> index;
        std::vector<std::string> texts;
        std::ostringstream seg;
        bool first = true;
        for (const RunRecord::Segment &s : r.lanes[i]) {
            auto [it, added] = index.emplace(s.text, int(texts.size()));
            if (added)
                texts.push_back(s.text);
            seg << (first ? "" : ",") << s.from << "," << it->second;
            first = false;
        }
        out << (i ? "," : "") << "{\"name\":" << ScriptString(trevalo::kStatusItems[i].label)
            << ",\"texts\":[";
        for (std::size_t k = 0; k < texts.size(); ++k)
            out << (k ? "," : "") << ScriptString(texts[k]);
        out << "],\"seg\":[" << seg.str() << "]}";
    }
    out << "],\"keys\":[";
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
    out << "],\"fails\":[";
    for (std::size_t i = 0; i < r.failures.size(); ++i) {
        const RunRecord::Failure &f = r.failures[i];
        out << (i ? "," : "") << "[" << f.t << "," << ScriptString(f.wall) << "," << f.pass << ","
            << ScriptString(f.where) << "," << ScriptString(f.text) << "," << ScriptString(f.detail)
            << "]";
    }
    // Minute and count, for the minutes that had frames only.
    out << "],\"fpm\":[";
    for (std::size_t i = 0; i < r.framesPerMinute.size(); ++i)
        out << (i ? "," : "") << r.framesPerMinute[i].minute << "," << r.framesPerMinute[i].frames;
    out << "],\"silences\":[";
    for (std::size_t i = 0; i < r.silences.size(); ++i)
        out << (i ? "," : "") << r.silences[i].from << "," << r.silences[i].length;
    out << "]}";
    return out.str();
}

} // namespace

std::string Page(const RunRecord &r, const std::string &source, std::int64_t silenceMs)
{
    long long held = 0, failed = 0;
    for (const RunRecord::Line &line : r.lines) {
        held += line.held;
        failed += line.failed;
    }
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        << "<title>trevalo-remote run: " << Html(source) << "</title><style>" << kPageStyle
        << "</style></head><body>\n<h1>trevalo-remote run of " << Html(r.started) << "</h1>\n";
    if (r.endedEarly)
        out << "<p id=\"ended-early\">The recording ends early"
            << (r.cutMidLine ? ", in the middle of a line" : "")
            << ": the run was cut short or is still going. What follows goes up to "
            << RunTime(r.end) << ".</p>\n";
    out << "<table id=\"summary\"><tr><th>Recording</th><td>" << Html(source)
        << "</td></tr><tr><th>Port</th><td>" << Html(r.port)
        << "</td></tr><tr><th>Scripts</th><td>";
    for (std::size_t i = 0; i < r.scripts.size(); ++i)
        out << (i ? ", " : "") << Html(r.scripts[i]);
    out << "</td></tr><tr><th>Started</th><td>" << Html(r.started)
        << "</td></tr><tr><th>Run time</th><td id=\"run-time\">" << RunTime(r.end)
        << "</td></tr><tr><th>Passes</th><td id=\"passes\">" << r.passes
        << "</td></tr><tr><th>Expectations</th><td id=\"totals\">" << held << " held, "
        << "<span class=\"" << (failed ? "bad" : "") << "\">" << failed
        << " failed</span></td></tr>"
        << "<tr><th>Ended</th><td id=\"ended\">"
        << Html(r.endedEarly ? std::string("not recorded")
                             : r.endHow + ", exit status " + std::to_string(r.status))
        << "</td></tr></table>\n<h2>Script lines</h2>\n<table id=\"lines\"><tr><th>Line</th>"
        << "<th>Expectation</th><th>Held</th><th>Failed</th></tr>\n";
    for (const RunRecord::Line &line : r.lines)
        out << "<tr><td>" << Html(line.where) << "</td><td>" << Html(line.text)
            << "</td><td class=\"n\">" << line.held << "</td><td class=\"n"
            << (line.failed ? " bad" : "") << "\">" << line.failed << "</td></tr>\n";
    out << "</table>\n<h2>Timeline</h2>\n<p class=\"hint\">Blue: keys sent. Red: failed "
        << "expectations, click one for what was seen. Wheel zooms, drag moves, double click shows "
        << "the whole run.</p>\n<div id=\"timeline\"><div id=\"names\"><div id=\"names-top\"></div>"
        << "</div><div id=\"plot\"><canvas id=\"canvas\"></canvas></div></div>\n"
        << "<div id=\"detail\"></div>\n<h2>Failures</h2>\n<table id=\"failures\"><tr><th>Time</th>"
        << "<th>Run time</th><th>Pass</th><th>Line</th><th>Expectation</th><th>Seen</th></tr>\n";
    for (std::size_t i = 0; i < r.failures.size() && i < kListedFailures; ++i) {
        const RunRecord::Failure &f = r.failures[i];
        out << "<tr class=\"failure\" data-t=\"" << f.t << "\"><td>" << Html(f.wall) << "</td><td>"
            << RunTime(f.t) << "</td><td class=\"n\">" << f.pass << "</td><td>" << Html(f.where)
            << "</td><td>" << Html(f.text) << "</td><td>" << Html(f.detail) << "</td></tr>\n";
    }
    out << "</table>\n";
    if (r.failures.size() > kListedFailures)
        out << "<p>And " << r.failures.size() - kListedFailures
            << " more failures, marked on the timeline.</p>\n";
    out << "<h2>Frames</h2>\n<table id=\"frames\"><tr><th>Frames</th><td id=\"frame-count\">"
        << r.frames << "</td></tr><tr><th>Frames the console shows nowhere</th>"
        << "<td id=\"unknown-frames\">" << r.unknownFrames << "</td></tr><tr><th>Bytes outside "
        << "frames</th><td id=\"bytes-outside\">" << r.bytesOutside << "</td></tr><tr><th>Longest "
        << "time without a frame</th><td id=\"longest-silence\">" << RunTime(r.longestSilence)
        << "</td></tr></table>\n<p>Frames per minute (highest <span id=\"fpm-max\"></span>):</p>"
        << "<div><canvas id=\"fpm\"></canvas></div>\n<h2>Silences of at least "
        << RunTime(silenceMs) << "</h2>\n<table id=\"silences\"><tr><th>From</th><th>Length</th>"
        << "</tr>\n";
    for (const RunRecord::Silence &s : r.silences)
        out << "<tr class=\"silence\" data-from=\"" << s.from << "\" data-length=\"" << s.length
            << "\"><td>" << RunTime(s.from) << "</td><td>" << RunTime(s.length) << "</td></tr>\n";
    out << "</table>\n";
    if (!r.notes.empty()) {
        out << "<h2>Notes</h2>\n<ul id=\"notes\">";
        for (const std::string &note : r.notes)
            out << "<li>" << Html(note) << "</li>";
        out << "</ul>\n";
    }
    out << "<script id=\"data\" type=\"application/json\">" << Data(r) << "</script>\n<script>"
        << kPageScript << "</script>\n</body></html>\n";
    return out.str();
}

} // namespace remote
