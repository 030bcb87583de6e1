// The JUnit file, made whole in memory and written through a new file renamed into place.
#include "junit.h"

#include "safe_file.h"

#include <QXmlStreamWriter>

namespace remote
{

namespace
{

// A suite's counts: one test case per expectation line, failed when it failed in any pass.
struct Counts {
    int tests = 0;
    int failed = 0;
    double time = 0;
    void Add(const LineTally &t)
    {
        ++tests;
        failed += t.failed > 0 ? 1 : 0;
        time += t.seconds;
    }
};

Counts CountsOf(const Script &script, const std::vector<LineTally> &tallies)
{
    Counts counts;
    for (const LineTally &t : tallies) {
        if (t.script == &script)
            counts.Add(t);
    }
    return counts;
}

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string Passes(long long n)
{
    return std::to_string(n) + (n == 1 ? " pass" : " passes");
}

void TestCase(QXmlStreamWriter &xml, const Script &script, const LineTally &t, long long passes)
{
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("classname"), Text(script.path));
    xml.writeAttribute(QStringLiteral("name"),
                       Text("line " + std::to_string(t.step->line) + ": " + t.step->text));
    xml.writeAttribute(QStringLiteral("time"), QString::number(t.seconds, 'f', 3));
    if (t.failed > 0) {
        const std::string failedIn =
            "failed in " + std::to_string(t.failed) + " of " + Passes(passes);
        xml.writeStartElement(QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("message"), Text(t.firstDetail));
        xml.writeAttribute(QStringLiteral("type"), Text(failedIn));
        xml.writeCharacters(Text(failedIn + "; the first, at " + FormatTime(t.firstFailed, 3) +
                                 ": " + t.firstFailure));
        xml.writeEndElement();
    } else if (t.held == 0) {
        xml.writeStartElement(QStringLiteral("skipped"));
        xml.writeAttribute(QStringLiteral("message"), QStringLiteral("never reached"));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

void TestSuite(QXmlStreamWriter &xml, const Script &script, const std::vector<LineTally> &tallies,
               long long passes)
{
    const Counts counts = CountsOf(script, tallies);
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), Text(script.path));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(counts.tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(counts.failed));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), QString::number(counts.time, 'f', 3));
    for (const LineTally &t : tallies) {
        if (t.script == &script)
            TestCase(xml, script, t, passes);
    }
    xml.writeEndElement();
}

} // namespace

bool WriteJUnit(const std::string &path, const std::vector<Script> &scripts,
                const std::vector<LineTally> &tallies, long long passes, std::string &error)
{
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Summed suite by suite, as the suites' own times are.
    Counts all;
    for (const Script &script : scripts) {
        const Counts suite = CountsOf(script, tallies);
        all.tests += suite.tests;
        all.failed += suite.failed;
        all.time += suite.time;
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("trevalo-remote"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(all.tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(all.failed));
    xml.writeAttribute(QStringLiteral("time"), QString::number(all.time, 'f', 3));
    for (const Script &script : scripts)
        TestSuite(xml, script, tallies, passes);
    xml.writeEndElement();
    xml.writeEndDocument();
    std::string reason;
    if (xml.hasError() ||
        !toolfiles::WriteWhole(path, std::string_view(text.constData(), text.size()), reason)) {
        error = "can't write the JUnit report " + path + ": " +
                (xml.hasError() ? std::string("the XML writer failed") : reason);
        return false;
    }
    return true;
}

} // namespace remote
