// The JUnit file, made whole in memory and written through a new file renamed into place.
#include "junit.h"

#include "safe_file.h"
#include "spelling.h"

#include <QXmlStreamWriter>

namespace remote
{

namespace
{

// Takes the bytes as UTF-8. Callers pass raw text, since the stream writer escapes markup
// characters such as < and & itself.
QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string Passes(long long n)
{
    return std::to_string(n) + (n == 1 ? " pass" : " passes");
}

// A suite's or the whole file's counts, by test case.
struct Counts {
    int tests = 0;
    int failures = 0;
    // Raised only for the port's case: adding a line's tally leaves it alone.
    int errors = 0;
    int skipped = 0;
    double time = 0;

    // A line is one test case however many passes it ran in: one that failed in 3 of 10 passes
    // adds 1 to tests and 1 to failures, but its seconds from all the passes.
    void Add(const LineTally &t)
    {
        ++tests;
        failures += t.failed > 0 ? 1 : 0;
        // The same condition by which WriteCase writes a skipped element; change both together, or
        // the counts no longer match the cases. A line that held even once is not skipped.
        skipped += t.failed == 0 && t.held == 0 ? 1 : 0;
        time += t.seconds;
    }
    void Add(const Counts &c)
    {
        tests += c.tests;
        failures += c.failures;
        errors += c.errors;
        skipped += c.skipped;
        time += c.time;
    }
    void Write(QXmlStreamWriter &xml, bool withErrors) const
    {
        xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
        if (withErrors)
            xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        xml.writeAttribute(QStringLiteral("time"), QString::number(time, 'f', 3));
    }
};

// Tallies are matched by the script's address, not its path, so `script` must be the very element
// the tallies point to; a copy would match none and count zero.
Counts OfScript(const Script &script, const std::vector<LineTally> &tallies)
{
    Counts counts;
    for (const LineTally &t : tallies) {
        if (t.script == &script)
            counts.Add(t);
    }
    return counts;
}

// An outage that has not ended has no length here and counts as 0, unlike in the runner's printed
// totals, which measure it up to the present.
double OutageSeconds(const Outage &outage)
{
    return outage.to ? std::chrono::duration<double>(*outage.to - outage.from).count() : 0.0;
}

Counts OfPort(const JUnitRun &run)
{
    Counts counts;
    counts.tests = 1;
    // Counts test cases, not outages: three outages still give 1 here, though WritePort writes
    // three error elements into the one case.
    counts.errors = run.outages.empty() ? 0 : 1;
    for (const Outage &outage : run.outages)
        counts.time += OutageSeconds(outage);
    return counts;
}

void WriteProperties(QXmlStreamWriter &xml, const JUnitRun &run)
{
    xml.writeStartElement(QStringLiteral("properties"));
    xml.writeStartElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("port"));
    xml.writeAttribute(QStringLiteral("value"), Q(run.port));
    xml.writeEndElement();
    // How far the run had come: the file is rewritten after every pass.
    xml.writeStartElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("passes"));
    xml.writeAttribute(QStringLiteral("value"), QString::number(run.passes));
    xml.writeEndElement();
    xml.writeEndElement();
}

// A failure in any pass outweighs the passes that held, and a line with neither is skipped. A case
// with neither element is one that held.
void WriteCase(QXmlStreamWriter &xml, const std::string &suite, const LineTally &t,
               long long passes)
{
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("classname"), Q(suite));
    xml.writeAttribute(QStringLiteral("name"),
                       Q("line " + std::to_string(t.step->line) + ": " + t.step->text));
    xml.writeAttribute(QStringLiteral("time"), QString::number(t.seconds, 'f', 3));
    if (t.failed > 0) {
        // `passes` is the run's count, not the number of passes that checked this line: "failed in
        // 2 of 5 passes" may include some where it was not checked.
        const std::string count = "failed in " + std::to_string(t.failed) + " of " + Passes(passes);
        xml.writeStartElement(QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("message"), Q(t.firstDetail));
        xml.writeAttribute(QStringLiteral("type"), Q(count));
        xml.writeCharacters(Q(count + "; the first, at " + FormatTime(t.firstFailed, 3) + ": " +
                              t.firstFailure));
        xml.writeEndElement();
    } else if (t.held == 0) {
        // Both counts can be zero with nothing marked unchecked: a run stopped at its first
        // failure finishes without going through the lines after it, hence "never reached".
        xml.writeStartElement(QStringLiteral("skipped"));
        xml.writeAttribute(QStringLiteral("message"),
                           Q(t.notChecked > 0 ? t.notCheckedReason : "never reached"));
        xml.writeEndElement();
    }
    // Checked in some passes but not in others: the verdict stands and the gap is only noted. With
    // 3 held and 1 not checked of 4, the note begins "in 1 of 4 passes". A skipped case already
    // carries the reason.
    if (t.notChecked > 0 && (t.failed > 0 || t.held > 0))
        xml.writeTextElement(QStringLiteral("system-out"),
                             Q("in " + std::to_string(t.notChecked) + " of " + Passes(passes) +
                               " " + t.notCheckedReason));
    xml.writeEndElement();
}

void WriteScript(QXmlStreamWriter &xml, const Script &script,
                 const std::vector<LineTally> &tallies, const JUnitRun &run)
{
    const std::string suite = run.port + ": " + script.path;
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), Q(suite));
    OfScript(script, tallies).Write(xml, true);
    // Must come after the counts: the writer takes attributes only directly after the start tag,
    // before any child element.
    WriteProperties(xml, run);
    for (const LineTally &t : tallies) {
        if (t.script == &script)
            WriteCase(xml, suite, t, run.passes);
    }
    xml.writeEndElement();
}

// The port's suite: one test case that holds while the port stays, an error for each outage.
void WritePort(QXmlStreamWriter &xml, const JUnitRun &run)
{
    const std::string suite = "port " + run.port;
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), Q(suite));
    const Counts counts = OfPort(run);
    counts.Write(xml, true);
    WriteProperties(xml, run);
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("classname"), Q(suite));
    xml.writeAttribute(QStringLiteral("name"), Q("the port " + run.port + " stays"));
    xml.writeAttribute(QStringLiteral("time"), QString::number(counts.time, 'f', 3));
    // With no outages the loop writes nothing, which leaves a bare test case, read as passed.
    for (const Outage &outage : run.outages) {
        const std::string from = FormatTime(outage.from, 3);
        char length[32];
        // Used only when the port came back; otherwise the text says "not back" and this 0.000 s
        // is dropped.
        std::snprintf(length, sizeof length, "%.3f s", OutageSeconds(outage));
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeAttribute(QStringLiteral("message"), Q("lost at " + from + ": " + outage.message));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("outage"));
        xml.writeCharacters(Q("lost at " + from + ": " + outage.message + "; " +
                              (outage.to ? "back at " + FormatTime(*outage.to, 3) + " after " +
                                               length
                                         : std::string("not back"))));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
}

} // namespace

// Returns false with `error` set when the document can't be made or written; on success `error` is
// left as it was.
bool WriteJUnit(const std::string &path, const std::vector<Script> &scripts,
                const std::vector<LineTally> &tallies, const JUnitRun &run, std::string &error)
{
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Starting from the port's counts brings its test case into the totals: scripts with 3 and 4
    // expectations give 8 tests.
    Counts all = OfPort(run);
    for (const Script &script : scripts)
        all.Add(OfScript(script, tallies));
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), Q("trevalo-remote " + run.port));
    all.Write(xml, true);
    for (const Script &script : scripts)
        WriteScript(xml, script, tallies, run);
    WritePort(xml, run);
    xml.writeEndElement();
    xml.writeEndDocument();
    std::string reason;
    // The writer's state is tested first, so a document it failed on is never written to `path`.
    // `reason` is then still empty, which is why the message asks again which of the two failed.
    if (xml.hasError() ||
        !toolfiles::WriteWhole(path, std::string_view(text.constData(), text.size()), reason)) {
        error = "can't write the JUnit report " + path + ": " +
                (xml.hasError() ? std::string("the XML writer failed") : reason);
        return false;
    }
    return true;
}

} // namespace remote
