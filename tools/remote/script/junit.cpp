// The JUnit file, made whole in memory and written through a new file renamed into place.
#include "junit.h"

#include "safe_file.h"

#include <QXmlStreamWriter>

namespace remote
{

bool WriteJUnit(const std::string &path, const std::vector<Script> &scripts,
                const std::vector<LineTally> &tallies, long long passes, std::string &error)
{
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // One test case per expectation line; it fails when it failed in any pass.
    auto inScript = [&](const Script &script, int &tests, int &failed, double &time) {
        tests = failed = 0;
        time = 0;
        for (const LineTally &t : tallies) {
            if (t.script != &script)
                continue;
            ++tests;
            failed += t.failed > 0 ? 1 : 0;
            time += t.seconds;
        }
    };
    int allTests = 0, allFailed = 0;
    double allTime = 0;
    for (const Script &script : scripts) {
        int tests, failed;
        double time;
        inScript(script, tests, failed, time);
        allTests += tests;
        allFailed += failed;
        allTime += time;
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("trevalo-remote"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(allTests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(allFailed));
    xml.writeAttribute(QStringLiteral("time"), QString::number(allTime, 'f', 3));
    for (const Script &script : scripts) {
        int tests, failed;
        double time;
        inScript(script, tests, failed, time);
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), QString::fromStdString(script.path));
        xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failed));
        xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("time"), QString::number(time, 'f', 3));
        for (const LineTally &t : tallies) {
            if (t.script != &script)
                continue;
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("classname"), QString::fromStdString(script.path));
            xml.writeAttribute(QStringLiteral("name"),
                               QString::fromStdString("line " + std::to_string(t.step->line) +
                                                      ": " + t.step->text));
            xml.writeAttribute(QStringLiteral("time"), QString::number(t.seconds, 'f', 3));
            if (t.failed > 0) {
                xml.writeStartElement(QStringLiteral("failure"));
                xml.writeAttribute(QStringLiteral("message"),
                                   QString::fromStdString(t.firstDetail));
                xml.writeAttribute(QStringLiteral("type"),
                                   QString::fromStdString("failed in " + std::to_string(t.failed) +
                                                          " of " + std::to_string(passes) +
                                                          (passes == 1 ? " pass" : " passes")));
                xml.writeCharacters(QString::fromStdString(
                    "failed in " + std::to_string(t.failed) + " of " + std::to_string(passes) +
                    (passes == 1 ? " pass" : " passes") + "; the first, at " +
                    FormatTime(t.firstFailed, 3) + ": " + t.firstFailure));
                xml.writeEndElement();
            } else if (t.held == 0) {
                xml.writeStartElement(QStringLiteral("skipped"));
                xml.writeAttribute(QStringLiteral("message"), QStringLiteral("never reached"));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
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
