#include "gl/gldevice.h"
#include "gl/sceneblockholdback.h"
#include "support/xvfbserver.h"

#include <QGuiApplication>
#include <QtTest>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include <malloc.h>

#include <thread>
#include <vector>

namespace {

constexpr int kContexts = 4;
constexpr int kRounds = 15;
constexpr int kSources = 24;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kSourceSide = 64;

struct Stress {
    int seed = 0;
    int rounds = kRounds;
    bool complete = false;
};

// Uploads into small textures (each upload asks every context whether the texture is busy) and
// blits them over a 720p target, enough per round for a scene to outgrow its first data block.
void drawRounds(GstGLContext* context, gpointer data)
{
    auto* stress = static_cast<Stress*>(data);
    const GstGLFuncs* gl = context->gl_vtable;
    GLuint sources[kSources];
    GLuint target = 0;
    GLuint framebuffers[2];
    gl->GenTextures(kSources, sources);
    gl->GenTextures(1, &target);
    gl->GenFramebuffers(2, framebuffers);
    std::vector<quint32> pixels(kSourceSide * kSourceSide);
    for (GLuint texture : sources) {
        gl->BindTexture(GL_TEXTURE_2D, texture);
        gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSourceSide, kSourceSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    gl->BindTexture(GL_TEXTURE_2D, target);
    gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
    gl->FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
    for (int round = 0; round < stress->rounds; ++round) {
        for (int i = 0; i < kSources; ++i) {
            std::fill(pixels.begin(), pixels.end(), quint32(stress->seed * 7919 + round * 31 + i));
            gl->BindTexture(GL_TEXTURE_2D, sources[i]);
            gl->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSourceSide, kSourceSide, GL_RGBA, GL_UNSIGNED_BYTE,
                              pixels.data());
            gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sources[i], 0);
            gl->BlitFramebuffer(0, 0, kSourceSide, kSourceSide, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        gl->Flush();
    }
    gl->Finish();
    gl->BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->DeleteFramebuffers(2, framebuffers);
    gl->DeleteTextures(1, &target);
    gl->DeleteTextures(kSources, sources);
    stress->complete = gl->GetError() == GL_NO_ERROR;
}

} // namespace

class SceneBlockHoldbackTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void affectedRenderers_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("affected");
        QTest::newRow("llvmpipe, Debian 12's Mesa")
            << "llvmpipe (LLVM 15.0.6, 256 bits)" << "4.5 (Compatibility Profile) Mesa 22.3.6" << true;
        QTest::newRow("llvmpipe, Mesa 24") << "llvmpipe (LLVM 17.0.6, 256 bits)" << "4.5 (Core Profile) Mesa 24.2.8" << true;
        QTest::newRow("llvmpipe, Mesa 25 takes the lock")
            << "llvmpipe (LLVM 19.1.7, 256 bits)" << "4.5 (Core Profile) Mesa 25.0.7" << false;
        QTest::newRow("a GPU on the same Mesa") << "AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49)"
                                                << "4.6 (Compatibility Profile) Mesa 22.3.6" << false;
        QTest::newRow("llvmpipe without a Mesa version") << "llvmpipe" << "4.5" << false;
    }
    void affectedRenderers()
    {
        QFETCH(QString, renderer);
        QFETCH(QString, version);
        QFETCH(bool, affected);
        kelmar::gl::RendererInfo info;
        info.renderer = renderer;
        info.version = version;
        QCOMPARE(kelmar::gl::rendererWalksScenesUnlocked(info), affected);
    }

    // Contexts sharing one screen draw and upload at once while freed memory is overwritten, so a
    // walk through a freed scene block ends the test with a segmentation fault.
    void sharedContextsDrawingAtOnceSurvive()
    {
        KELMAR_REQUIRE_XVFB();
#ifdef M_PERTURB
        mallopt(M_PERTURB, 0xa5);
#endif
        QString error;
        std::unique_ptr<kelmar::gl::Device> device = kelmar::gl::Device::create(&error);
        QVERIFY2(device, qPrintable(error));
        const bool affected = kelmar::gl::rendererWalksScenesUnlocked(device->renderer());
        QCOMPARE(kelmar::gl::sceneBlocksHeldBack(), affected);

        std::vector<GstGLContext*> contexts;
        for (int i = 0; i < kContexts; ++i) {
            GstGLContext* context = device->createSharedContext(&error);
            QVERIFY2(context, qPrintable(error));
            contexts.push_back(context);
        }
        std::vector<Stress> stresses(kContexts);
        std::vector<std::thread> threads;
        for (int i = 0; i < kContexts; ++i) {
            stresses[i].seed = i;
            threads.emplace_back([&, i] { gst_gl_context_thread_add(contexts[i], drawRounds, &stresses[i]); });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Once their time is up, the blocks still held go back with the frees that follow, however
        // many they are (they go back in batches).
        const kelmar::gl::SceneBlockCounts atEnd = kelmar::gl::sceneBlockCounts();
        Stress more;
        more.rounds = 1;
        if (affected)
            QTRY_VERIFY_WITH_TIMEOUT((gst_gl_context_thread_add(contexts[0], drawRounds, &more),
                                      kelmar::gl::sceneBlockCounts().released >= atEnd.held),
                                     10000);
        for (GstGLContext* context : contexts)
            gst_object_unref(context);
#ifdef M_PERTURB
        mallopt(M_PERTURB, 0);
#endif
        for (const Stress& stress : stresses)
            QVERIFY(stress.complete);
        // The rounds did free scene blocks, so the walk above had freed blocks to follow; and every
        // block was held its full time (a full ring gives back its oldest early, which a walk on a
        // busy two-core machine followed).
        if (affected) {
            const kelmar::gl::SceneBlockCounts counts = kelmar::gl::sceneBlockCounts();
            QVERIFY(counts.held > 0);
            QCOMPARE(counts.early, 0ull);
        }
    }
};

KELMAR_XVFB_GUI_TEST_MAIN(SceneBlockHoldbackTest)

#include "tst_sceneblockholdback.moc"
