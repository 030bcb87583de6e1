// trevalo-remote report: one self-contained page from a recording.
#include "commands.h"
#include "recording.h"
#include "recording_reader.h"
#include "safe_file.h"
#include "visible_text.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace remote
{

namespace
{

// The most failures listed one by one in the page's table; the timeline marks them all.
constexpr std::size_t kListedFailures = 1000;

// Escapes text for an element's content or a double-quoted attribute; single quotes pass
// unchanged. The loop reads text and writes only out, so the ampersand that begins one replacement
// is never escaped a second time.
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
    // Tenths are cut off, not rounded: 59999 ms gives 0:00:59.9. Hours have no upper limit and no
    // padding, so 90000000 ms gives 25:00:00.0.
    char text[40];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60),
                  (long long)(ms % 1000 / 100));
    return text;
}

// The JSON that kScript parses into D. Long lists are flat arrays of number pairs, and repeated
// texts are stored once and referred to by index, which keeps the page of a long run small. The
// script reads these arrays by position, so a change of order or stride here needs the same change
// there.
std::string Data(const RunRecord &r)
{
    std::ostringstream out;
    out << "{\"start\":" << ScriptString(r.started) << ",\"end\":" << r.end << ",\"lanes\":[";
    for (int i = 0; i < trevalo::kStatusItemCount; ++i) {
        // Gives each distinct text of the lane a number, which is its position in texts. Segments
        // A at 0, B at 500 and A at 900 become texts A, B and seg 0,0,500,1,900,0. No end is
        // written: the script lets a segment run to the start of the next one, and the last to
        // D.end.
        std::map<std::string, int> index;
        std::vector<std::string> texts;
        // Kept apart because the texts stand before the segments in the output, but are only known
        // once all segments have been gone through.
        std::ostringstream seg;
        bool first = true;
        for (const RunRecord::Segment &s : r.lanes[i]) {
            // When the text is already there, emplace changes nothing and returns the old entry,
            // so it->second is the right index in both cases.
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
    // The same numbering as for the lanes, with one table for the whole run. Here the pairs go
    // straight to out, since keyNames is written after them.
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
    // One array for each failure: time, wall clock, pass, where, text, detail. The script picks
    // them as f[0] to f[5] for the mark's place, its tooltip and the detail box.
    for (std::size_t i = 0; i < r.failures.size(); ++i) {
        const RunRecord::Failure &f = r.failures[i];
        out << (i ? "," : "") << "[" << f.t << "," << ScriptString(f.wall) << "," << f.pass << ","
            << ScriptString(f.where) << "," << ScriptString(f.text) << "," << ScriptString(f.detail)
            << "]";
    }
    // Minute and count, for the minutes that had frames only.
    out << "],\"fpm\":[";
    // The script places each bar by its minute number, not by its position in the list, so a
    // minute left out shows as a gap.
    for (std::size_t i = 0; i < r.framesPerMinute.size(); ++i)
        out << (i ? "," : "") << r.framesPerMinute[i].minute << "," << r.framesPerMinute[i].frames;
    out << "],\"silences\":[";
    for (std::size_t i = 0; i < r.silences.size(); ++i)
        out << (i ? "," : "") << r.silences[i].from << "," << r.silences[i].length;
    out << "]}";
    return out.str();
}

// The 22px height and line height of the names must stay equal to LANE in kScript, or the names
// drift away from the lanes drawn on the canvas. The script makes the fail-mark elements itself
// and sets their height and left position inline.
const char *const kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:16px;color:#222}
h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 6px}
table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;text-align:left}
td.n{text-align:right}.bad{color:#b00020;font-weight:bold}
#ended-early{background:#fff3cd;border:1px solid #e0b000;padding:6px 10px}
#timeline{position:relative;display:flex;border:1px solid #ccc;user-select:none}
#names div{height:22px;line-height:22px;padding:0 6px;font-size:12px;white-space:nowrap}
#names{border-right:1px solid #ccc}#plot{position:relative;flex:1;overflow:hidden}
canvas{display:block}.fail-mark{position:absolute;top:0;width:7px;margin-left:-3px;
background:#d00020;opacity:.85;cursor:pointer}.fail-mark:hover{opacity:1;outline:2px solid #000}
#detail{min-height:3em;border:1px solid #d00020;padding:6px 10px;margin-top:6px;display:none}
.hint{color:#666;font-size:12px}
)";

// Draws the timeline for the window v0 to v1, in milliseconds; the zoom, drag and double-click
// handlers change that window and call draw again. Ticks take the first step giving at most 12
// intervals: an hour, 3.6e6 ms, gets 3e5, five minutes. In each lane a binary search finds the
// last segment starting at or before v0, and segments ending within a pixel column already painted
// are skipped, so a dense lane stays quick to draw. Colours come from a hash of the text, so equal
// texts look alike in each lane. The raw string ends at a parenthesis followed by a double quote,
// hence the single quotes.
const char *const kScript = R"(
(function(){
const D=JSON.parse(document.getElementById('data').textContent);
const LANE=22,AXIS=20,KEYS=14;
const plot=document.getElementById('plot'),cv=document.getElementById('canvas');
const ctx=cv.getContext('2d');const names=document.getElementById('names');
const H=AXIS+KEYS+LANE*D.lanes.length;
let v0=0,v1=Math.max(D.end,1000);
const start=Date.parse(D.start);
function clock(t){const ms=Math.round(t);const s=Math.floor(ms/1000);
 const p=n=>String(n).padStart(2,'0');
 return Math.floor(s/3600)+':'+p(Math.floor(s/60)%60)+':'+p(s%60);}
function hue(s){let h=0;for(let i=0;i<s.length;i++)h=(h*31+s.charCodeAt(i))>>>0;return h%360;}
const fails=[];
function draw(){
 const W=plot.clientWidth;cv.width=W;cv.height=H;cv.style.height=H+'px';
 const x=t=>(t-v0)/(v1-v0)*W;
 ctx.clearRect(0,0,W,H);ctx.font='11px sans-serif';ctx.textBaseline='middle';
 const span=v1-v0,steps=[1e3,5e3,1e4,3e4,6e4,3e5,6e5,18e5,36e5,72e5,144e5,432e5,864e5,6048e5];
 let step=steps.find(s=>span/s<=12)||2592e6;
 ctx.fillStyle='#444';
 for(let t=Math.ceil(v0/step)*step;t<=v1;t+=step){const X=x(t);
  ctx.fillRect(X,0,1,AXIS-4);ctx.fillText(clock(t),X+3,AXIS/2);}
 ctx.fillStyle='#1565c0';let lastPx=-1;
 for(let i=0;i<D.keys.length;i+=2){const X=Math.floor(x(D.keys[i]));
  if(X<0||X>W||X===lastPx)continue;lastPx=X;ctx.fillRect(X,AXIS,2,KEYS-2);}
 D.lanes.forEach((lane,li)=>{const y=AXIS+KEYS+li*LANE,seg=lane.seg;let px=-1;
  let lo=0,hi=seg.length/2-1;while(lo<hi){const m=(lo+hi+1)>>1;if(seg[2*m]<=v0)lo=m;else hi=m-1;}
  for(let k=lo;k<seg.length/2;k++){const a=seg[2*k],b=k+1<seg.length/2?seg[2*k+2]:D.end;
   if(a>v1)break;const X0=Math.max(0,x(a)),X1=Math.min(W,x(b));
   if(X1<=px)continue;const text=lane.texts[seg[2*k+1]];
   ctx.fillStyle=text==='Unknown'?'#eee':'hsl('+hue(text)+',55%,78%)';
   ctx.fillRect(X0,y+1,Math.max(1,X1-X0),LANE-2);px=Math.floor(X1);
   if(X1-X0>ctx.measureText(text).width+6){ctx.fillStyle='#222';ctx.fillText(text,X0+3,y+LANE/2);}}});
 fails.forEach(m=>{const X=x(m.t);m.el.style.display=X<0||X>W?'none':'block';
  m.el.style.left=X+'px';});
}
D.lanes.forEach(l=>{const d=document.createElement('div');d.textContent=l.name;names.appendChild(d);});
const topPad=document.getElementById('names-top');topPad.style.height=(AXIS+KEYS)+'px';
const detail=document.getElementById('detail');
for(let i=0;i<D.fails.length&&i<5000;i++){const f=D.fails[i];const el=document.createElement('div');
 el.className='fail-mark';el.style.height=H+'px';el.dataset.t=f[0];el.dataset.where=f[3];
 el.title=f[3]+' '+f[5];
 el.addEventListener('click',e=>{e.stopPropagation();detail.style.display='block';
  detail.innerHTML='';const add=(k,v)=>{const p=document.createElement('div');
   const b=document.createElement('b');b.textContent=k+': ';p.appendChild(b);
   p.appendChild(document.createTextNode(v));detail.appendChild(p);};
  add('Failed at',f[1]+' (run time '+clock(f[0])+', pass '+f[2]+')');add('Step',f[3]+': '+f[4]);
  add('Seen',f[5]);});
 plot.appendChild(el);fails.push({t:f[0],el:el});}
plot.addEventListener('wheel',e=>{e.preventDefault();const r=plot.getBoundingClientRect();
 const f=(e.clientX-r.left)/r.width,t=v0+f*(v1-v0),k=e.deltaY>0?1.25:0.8;
 const s=Math.min(Math.max((v1-v0)*k,2000),Math.max(D.end,1000));v0=Math.max(0,t-f*s);v1=v0+s;
 draw();},{passive:false});
let drag=null;plot.addEventListener('mousedown',e=>{drag={x:e.clientX,v0:v0,v1:v1};});
window.addEventListener('mouseup',()=>{drag=null;});
window.addEventListener('mousemove',e=>{if(!drag)return;const d=(e.clientX-drag.x)/plot.clientWidth*(drag.v1-drag.v0);
 v0=Math.max(0,drag.v0-d);v1=v0+(drag.v1-drag.v0);draw();});
plot.addEventListener('dblclick',()=>{v0=0;v1=Math.max(D.end,1000);draw();});
window.addEventListener('resize',draw);draw();
const fc=document.getElementById('fpm'),fx=fc.getContext('2d');const FW=fc.parentNode.clientWidth;
fc.width=FW;fc.height=80;let max=1;for(let i=1;i<D.fpm.length;i+=2)max=Math.max(max,D.fpm[i]);
fx.fillStyle='#2e7d32';const minutes=Math.max(1,Math.floor(D.end/6e4)+1),bw=FW/minutes;
for(let i=0;i<D.fpm.length;i+=2){const h=D.fpm[i+1]/max*76;fx.fillRect(D.fpm[i]*bw,80-h,Math.max(1,bw-1),h);}
document.getElementById('fpm-max').textContent=max;
// How long the page took from navigation to its first drawing, for the benchmark.
document.body.dataset.drawnMs=String(Math.round(performance.now()));
document.body.dataset.ready='yes';
})();
)";

// Writes the page from top to bottom into one stream: totals, script lines, timeline, failures,
// frames, silences, notes, then the data and the script. Strings of the recording go through Html
// here, or through ScriptString in Data; numbers are written as they are. The ids are what kStyle
// and kScript find their elements by, so a renamed one has to be renamed there too.
std::string Page(const RunRecord &r, const std::string &source, std::int64_t silenceMs)
{
    // The totals are summed from the per-line counts, so the summary always agrees with the table
    // of script lines below it.
    long long held = 0, failed = 0;
    for (const RunRecord::Line &line : r.lines) {
        held += line.held;
        failed += line.failed;
    }
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        << "<title>trevalo-remote run: " << Html(source) << "</title><style>" << kStyle
        << "</style></head><body>\n<h1>trevalo-remote run of " << Html(r.started) << "</h1>\n";
    // Told before any figure, since all that follows covers only the part up to r.end.
    if (r.endedEarly)
        out << "<p id=\"ended-early\">The recording ends early"
            << (r.cutMidLine ? ", in the middle of a line" : "")
            << ": the run was cut short or is still going. What follows goes up to "
            << RunTime(r.end) << ".</p>\n";
    // The Ended row uses endHow and status only for a recording that did not end early; otherwise
    // it reads "not recorded".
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
    // A line that never failed still gets its row, with a plain 0; the bad class marks only counts
    // above zero.
    for (const RunRecord::Line &line : r.lines)
        out << "<tr><td>" << Html(line.where) << "</td><td>" << Html(line.text)
            << "</td><td class=\"n\">" << line.held << "</td><td class=\"n"
            << (line.failed ? " bad" : "") << "\">" << line.failed << "</td></tr>\n";
    // The names and the marks are not written here: kScript fills the names element and the plot
    // from the data. The detail box starts hidden by the style and is shown by the first click on
    // a mark.
    out << "</table>\n<h2>Timeline</h2>\n<p class=\"hint\">Blue: keys sent. Red: failed "
        << "expectations, click one for what was seen. Wheel zooms, drag moves, double click shows "
        << "the whole run.</p>\n<div id=\"timeline\"><div id=\"names\"><div id=\"names-top\"></div>"
        << "</div><div id=\"plot\"><canvas id=\"canvas\"></canvas></div></div>\n"
        << "<div id=\"detail\"></div>\n<h2>Failures</h2>\n<table id=\"failures\"><tr><th>Time</th>"
        << "<th>Run time</th><th>Pass</th><th>Line</th><th>Expectation</th><th>Seen</th></tr>\n";
    // The table stops at kListedFailures rows to keep the page light, while Data still carries the
    // whole list. The data-t attribute holds the time in plain milliseconds, next to the readable
    // form in the cell.
    for (std::size_t i = 0; i < r.failures.size() && i < kListedFailures; ++i) {
        const RunRecord::Failure &f = r.failures[i];
        out << "<tr class=\"failure\" data-t=\"" << f.t << "\"><td>" << Html(f.wall) << "</td><td>"
            << RunTime(f.t) << "</td><td class=\"n\">" << f.pass << "</td><td>" << Html(f.where)
            << "</td><td>" << Html(f.text) << "</td><td>" << Html(f.detail) << "</td></tr>\n";
    }
    out << "</table>\n";
    // With 1250 failures the table has 1000 rows and this says 250 more. The subtraction is
    // unsigned and relies on the test above it.
    if (r.failures.size() > kListedFailures)
        out << "<p>And " << r.failures.size() - kListedFailures
            << " more failures, marked on the timeline.</p>\n";
    // The highest count per minute is left empty here; kScript works it out while scaling the bars
    // and fills in fpm-max.
    out << "<h2>Frames</h2>\n<table id=\"frames\"><tr><th>Frames</th><td id=\"frame-count\">"
        << r.frames << "</td></tr><tr><th>Frames the console shows nowhere</th>"
        << "<td id=\"unknown-frames\">" << r.unknownFrames << "</td></tr><tr><th>Bytes outside "
        << "frames</th><td id=\"bytes-outside\">" << r.bytesOutside << "</td></tr><tr><th>Longest "
        << "time without a frame</th><td id=\"longest-silence\">" << RunTime(r.longestSilence)
        << "</td></tr></table>\n<p>Frames per minute (highest <span id=\"fpm-max\"></span>):</p>"
        << "<div><canvas id=\"fpm\"></canvas></div>\n<h2>Silences of at least "
        << RunTime(silenceMs) << "</h2>\n<table id=\"silences\"><tr><th>From</th><th>Length</th>"
        << "</tr>\n";
    // Nothing is filtered here: silenceMs serves only the heading above, and the rows are whatever
    // r.silences holds. An empty list leaves just the table's header row.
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
    // Has to stay at the end of the body. The script runs as soon as the browser reaches it and
    // looks up the canvases, the names, the detail box and the data element by id, so all of them
    // must already exist. The JSON type keeps the browser from running the data as code.
    out << "<script id=\"data\" type=\"application/json\">" << Data(r) << "</script>\n<script>"
        << kScript << "</script>\n</body></html>\n";
    return out.str();
}

} // namespace

// Reads the whole recording into memory, has ReadRecording turn it into a RunRecord, builds the
// page and writes it. Returns 2 with a message on stderr when the recording can't be read or is
// refused or the page can't be written, and 0 otherwise.
int Report(const Invocation &invocation)
{
    // Returns the exit status as well as printing, so that each failure is a single return
    // statement.
    auto complain = [](const std::string &message) {
        tooltext::PrintLine(stderr, "trevalo-remote: " + message);
        return 2;
    };
    // Binary, so that no platform translates line endings and the reader gets the bytes as they
    // are in the file.
    std::ifstream file(invocation.recording, std::ios::binary);
    std::ostringstream text;
    if (file)
        text << file.rdbuf();
    // An empty file gets past this: copying nothing sets the fail bit of text, not of file, and
    // ReadRecording is then given an empty string to judge.
    if (!file || file.bad())
        return complain("can't read the recording " + invocation.recording);
    RunRecord record;
    RecordingError refused;
    if (!ReadRecording(text.str(), invocation.silenceMs, record, refused))
        return complain(invocation.recording +
                        (refused.line > 0 ? ":" + std::to_string(refused.line) : std::string()) +
                        ": " + refused.reason);
    // Must get the same silenceMs as ReadRecording above, or the heading over the silences would
    // name another limit than the one the reader was given.
    const std::string page = Page(record, invocation.recording, invocation.silenceMs);

    // Made new beside its place and renamed over it: no half page is ever there, and a link
    // planted at either name never has its target written.
    std::string error;
    if (!toolfiles::WriteWhole(invocation.htmlPath, page, error))
        return complain("can't write the page " + invocation.htmlPath + ": " + error);
    // Only a warning, given once the page is in place: a recording that ends early still yields a
    // page, and the status stays 0.
    if (record.endedEarly)
        tooltext::PrintLine(stderr, "trevalo-remote: " + invocation.recording + " ends early" +
                                        (record.cutMidLine ? " in the middle of a line" : "") +
                                        "; the page goes up to its last whole line");
    return 0;
}

} // namespace remote
