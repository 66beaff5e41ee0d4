// The transition watch, the status query and the steps of a native show, on a scripted view and a
// virtual clock; the online-video check on a scripted object tree.

#include "presentation/slideshow.h"
#include "support/logcapture.h"
#include "support/scriptedpresentation.h"

#include <QtTest>

using namespace kelmar::platform;
using kelmar::test::LogCapture;
using kelmar::test::ScriptedObject;
using kelmar::test::VirtualClock;

namespace {

// A show's view: the position, the state and the transition duration a test sets.
struct ScriptedView {
    std::shared_ptr<ScriptedObject> view = std::make_shared<ScriptedObject>();
    // 0 stands for a transition under way: the status is then busy and keeps the last slide
    // number.
    int position = 1;
    // What a read of State returns: 1 while the show runs, 2 while it is paused.
    int state = 1;
    // In seconds. Empty makes the read of Duration fail.
    std::optional<double> duration = 1.5;
    // The values written to State, in order. A pause and resume appears as 2, 1.
    QList<int> statePuts;
    int nexts = 0;

    // The callbacks hold this object's address, so it must not be copied or moved once built and
    // has to outlive the calls made through the show. The tests declare it before the show for
    // that reason of lifetime.
    ScriptedView()
    {
        view->property(QStringLiteral("CurrentShowPosition"), [this] { return ComVariant(std::int32_t(position)); });
        // One entry serves reads and writes, told apart by the flag. A write is recorded but
        // leaves the state as it was, so a test alone decides what later reads return.
        view->define(QStringLiteral("State"), [this](std::uint16_t flags, const std::vector<ComVariant>& args) {
            if (flags & DispatchPropertyPut) {
                statePuts << toInt32(args.at(0));
                return ComVariant();
            }
            return ComVariant(std::int32_t(state));
        });
        // Each read builds a new slide and transition, but the duration is looked up only when
        // Duration itself is read, so a test may change it at any time.
        view->property(QStringLiteral("Slide"), [this] {
            auto slide = std::make_shared<ScriptedObject>();
            slide->property(QStringLiteral("SlideShowTransition"), [this] {
                auto transition = std::make_shared<ScriptedObject>();
                transition->property(QStringLiteral("Duration"), [this] {
                    if (!duration)
                        throw ComFailure(hr::exception, QStringLiteral("Duration"));
                    return ComVariant::ofDouble(*duration);
                });
                return ComVariant(AutomationPtr(transition));
            });
            return ComVariant(AutomationPtr(slide));
        });
        // No clicks are left on any slide, so on the last slide nothing remains to step to.
        for (const char* name : {"GetClickIndex", "GetClickCount"})
            view->define(QString::fromLatin1(name),
                         [](std::uint16_t, const std::vector<ComVariant>&) { return ComVariant(std::int32_t(0)); });
        // Moves on at once, without passing through position 0, and knows no last slide. Stopping
        // at the end is up to the code under test, and the counter shows whether it did.
        view->define(QStringLiteral("Next"), [this](std::uint16_t, const std::vector<ComVariant>&) {
            ++nexts;
            ++position;
            return ComVariant();
        });
    }

    // Fills in by hand what the tests need of a prepared show. There is no real window, so the
    // handle is just a non-zero number and the existence check is replaced.
    void attach(NativeSlideShow& show)
    {
        show.slideShowView = view;
        show.windowHandle = 1;
        show.slideCount = 3;
        show.windowExistsForTesting = [] { return true; };
    }
};

} // namespace

class SlideNavigationTest : public QObject {
    Q_OBJECT

private slots:
    // 1.5 s of transition gives 3.5 s, then one pause and resume with 2 s of grace, then failure;
    // the failure sticks.
    void stalledTransitionFails()
    {
        VirtualClock clock;
        ScriptedView scripted;
        NativeSlideShow show;
        scripted.attach(show);
        // Stores slide 1 before the position drops to 0, so that the busy status has a last slide
        // to report.
        QCOMPARE(refreshSlideShowStatus(show).currentSlide, 1);
        scripted.position = 0;
        LogCapture log;
        // Time moves only when the test sets the clock, so the watch begins at exactly this value
        // with the next refresh.
        const qint64 start = clock.now.load();
        PowerPointDeckStatus status = refreshSlideShowStatus(show);
        QVERIFY(status.busy);
        QCOMPARE(status.currentSlide, 1); // the last stored slide
        QCOMPARE(nextPowerPointSlide(show, true).message, QString("PowerPoint is busy."));
        // The limit is 1500 ms of transition plus 2000 ms, so one millisecond earlier nothing may
        // have been written.
        clock.now = start + 3499;
        QVERIFY(refreshSlideShowStatus(show).busy);
        QVERIFY(scripted.statePuts.isEmpty());
        clock.now = start + 3500;
        QVERIFY(refreshSlideShowStatus(show).busy);
        QCOMPARE(scripted.statePuts, (QList<int>{2, 1}));
        QCOMPARE(log.lines("PowerPoint transition stalled; recovering:").size(), 1);
        // The grace runs from the recovery at 3500 ms, so it ends at 3500 + 2000 = 5500 ms.
        clock.now = start + 5499;
        QVERIFY(refreshSlideShowStatus(show).busy);
        clock.now = start + 5500;
        const QString failure = "PowerPoint did not finish the slide transition. Switch OFF AIR and prepare the item again.";
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, refreshSlideShowStatus(show));
        scripted.position = 2; // the show moved on meanwhile: the deck stays failed
        const SlideStepResult step = nextPowerPointSlide(show, true);
        QCOMPARE(step.status, 3);
        QCOMPARE(step.message, failure);
        // Still the two writes of the first recovery: a failed deck isn't paused and resumed
        // again.
        QCOMPARE(scripted.statePuts.size(), 2);
    }

    void transitionCases_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("durationReadable");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<bool>("recovers");
        // The same 3500 ms as for a running show with 1.5 s of transition, but with no recovery at
        // the end of it.
        QTest::newRow("a paused show fails at once") << 2 << true << 3500 << false;
        QTest::newRow("an unreadable duration gives 8000 ms") << 1 << false << 8000 << true;
    }
    void transitionCases()
    {
        QFETCH(int, state);
        QFETCH(bool, durationReadable);
        QFETCH(int, deadlineMs);
        QFETCH(bool, recovers);
        VirtualClock clock;
        ScriptedView scripted;
        scripted.state = state;
        if (!durationReadable)
            scripted.duration.reset();
        NativeSlideShow show;
        scripted.attach(show);
        scripted.position = 0;
        const qint64 start = clock.now.load();
        QVERIFY(refreshSlideShowStatus(show).busy);
        clock.now = start + deadlineMs - 1;
        QVERIFY(refreshSlideShowStatus(show).busy);
        clock.now = start + deadlineMs;
        // The failure comes without a write to State, so a paused show is never set running by the
        // watch.
        if (!recovers) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, refreshSlideShowStatus(show));
            QVERIFY(scripted.statePuts.isEmpty());
            return;
        }
        LogCapture log;
        QVERIFY(refreshSlideShowStatus(show).busy);
        // The position returns within the grace, which ends the watch. The status is normal again
        // and the recovery is logged once.
        scripted.position = 2;
        const PowerPointDeckStatus status = refreshSlideShowStatus(show);
        QVERIFY(!status.busy);
        QCOMPARE(status.currentSlide, 2);
        QCOMPARE(log.lines("PowerPoint transition recovered:").size(), 1);
    }

    void stepsAndEnds()
    {
        VirtualClock clock;
        ScriptedView scripted;
        NativeSlideShow show;
        scripted.attach(show);
        PowerPointDeckStatus status = refreshSlideShowStatus(show);
        QVERIFY(status.active && status.canGoNext && !status.canGoPrevious);
        // A step back from slide 1 is refused with the same status 2 as a step past the end.
        QCOMPARE(nextPowerPointSlide(show, false).status, 2);
        QCOMPARE(nextPowerPointSlide(show, true).status, 0);
        // The step has updated the stored status itself; no refresh came in between.
        QCOMPARE(show.status.currentSlide, 2);
        QCOMPARE(nextPowerPointSlide(show, true).status, 0);
        QCOMPARE(nextPowerPointSlide(show, true).status, 2); // slide 3 of 3, no clicks reported
        // Two of the three forward steps reached the view. The one on the last slide was refused
        // before Next was called.
        QCOMPARE(scripted.nexts, 2);
        bool exists = false;
        // The view still answers, so the missing window alone makes the show inactive.
        show.windowExistsForTesting = [&exists] { return exists; };
        QVERIFY(!refreshSlideShowStatus(show).active);
    }

    void onlineVideoInNestedGroups()
    {
        // Builds a shape with a type and a list of children. Item counts from 1 as in the office,
        // so Item(1) returns children[0]. A shape without children still has GroupItems, with a
        // count of 0.
        const auto shape = [](int type, QList<AutomationPtr> children = {}) {
            auto object = std::make_shared<ScriptedObject>();
            object->property(QStringLiteral("Type"), [type] { return ComVariant(std::int32_t(type)); });
            auto items = std::make_shared<ScriptedObject>();
            items->property(QStringLiteral("Count"), [children] { return ComVariant(std::int32_t(children.size())); });
            items->define(QStringLiteral("Item"), [children](std::uint16_t, const std::vector<ComVariant>& args) {
                return ComVariant(children.at(toInt32(args.at(0)) - 1));
            });
            object->property(QStringLiteral("GroupItems"), [items] { return ComVariant(AutomationPtr(items)); });
            return AutomationPtr(object);
        };
        // The type 26 lies two groups deep. Without it the same tree passes below, so it alone
        // causes the refusal.
        const AutomationPtr nested = shape(6, {shape(1), shape(6, {shape(16), shape(26)})});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, checkShapeForOnlineVideo(nested));
        checkShapeForOnlineVideo(shape(6, {shape(1), shape(6, {shape(16)})})); // a local video is fine
    }
};

QTEST_GUILESS_MAIN(SlideNavigationTest)
#include "tst_slidenavigation.moc"
