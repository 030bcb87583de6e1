// Runs checked scripts against the player, step by step on the event loop, and keeps the results.
#pragma once

#include "link.h"
#include "script.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace remote
{

struct Script {
    std::string path;
    std::vector<Step> steps;
};

struct Result {
    const Script *script = nullptr;
    const Step *step = nullptr;
    bool passed = false;
    std::string detail; // PASS: how long it took; FAIL: what was seen instead
    double seconds = 0; // from the step's start to its verdict
};

class Runner : public QObject
{
    Q_OBJECT
public:
    // `print` receives each result line as it is decided; false from it (output gone) stops the
    // run. `scripts` must outlive the runner.
    Runner(Link &link, const std::vector<Script> &scripts, int pauseMs,
           std::function<bool(const std::string &)> print, QObject *parent = nullptr);

    // Runs every step; `finished` is called once with the exit status when the run has ended.
    void Start(std::function<void(int)> finished);
    // Ends the run now: the expectation under way and all after it fail with `reason`.
    void Stop(const std::string &reason);

    const std::vector<Result> &Results() const { return results_; }
    int Passed() const;
    int Failed() const;

    // "PASS file:7: expect Play_Mode is "Play" within 3 s (0.012 s)"
    static std::string ResultLine(const Result &result);

private:
    void Schedule();
    void RunNext();
    void SendNextKey();
    void StartExpectation();
    void OnFrame(const Frame &frame);
    void Decide(bool passed, const std::string &detail);
    void Deadline();
    void Finish();

    Link &link_;
    const std::vector<Script> &scripts_;
    int pauseMs_;
    std::function<bool(const std::string &)> print_;
    std::function<void(int)> finished_;

    std::size_t script_ = 0;
    std::size_t step_ = 0;
    const Step *current_ = nullptr;
    std::size_t nextKey_ = 0;
    bool waitingForFrame_ = false;
    std::optional<std::string> baseline_; // ExpectChanges: the text it must change from
    QTimer timer_;
    QElapsedTimer stepClock_;
    std::vector<Result> results_;
    bool ended_ = false;
    bool byteNotSent_ = false;
    bool outputGone_ = false;
};

// The results as JUnit XML: one test suite per script, one test case per expectation.
bool WriteJUnit(const std::string &path, const std::vector<Script> &scripts,
                const std::vector<Result> &results, std::string &error);

} // namespace remote
