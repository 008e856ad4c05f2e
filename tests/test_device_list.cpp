// The device list's two ways in: a detection thread's hold (recursive, let
// go around a question) and the visit of every other thread, which gives
// up at its stop while a detection thread holds the list instead of
// waiting for it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "DeviceList.h"
#include "ItemList.h"
#include "TestSupport.h"

namespace {

// A detection thread that holds the list until told to let go.
class Holder {
public:
    explicit Holder(DeviceList& list) : m_thread([this, &list] {
        DeviceList::Hold hold(list);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_letGo; });
    }) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    ~Holder() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_letGo = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_letGo = false;
    std::thread m_thread;
};

// Visits from another thread; true when the visit ran. The stop answers
// true from its third question on.
bool VisitFromOtherThread(DeviceList& list, int& asked) {
    bool visited = false;
    asked = 0;
    std::thread([&] {
        visited = list.TryVisit([&asked] { return ++asked >= 3; }, [](C_ItemList*&) {});
    }).join();
    return visited;
}

}  // namespace

TEST(DeviceList, AVisitGivesUpAtItsStopWhileADetectionThreadHoldsTheList) {
    wxCriticalSection lock;
    DeviceList list(lock);
    bool ran = false;
    int asked = 0;
    {
        Holder holder(list);
        EXPECT_FALSE(list.TryVisit([&asked] { return ++asked >= 3; }, [&ran](C_ItemList*&) { ran = true; }));
        EXPECT_FALSE(ran);
        EXPECT_EQ(asked, 3);
    }
    // Free again: the visit runs at once, without asking, and may replace
    // the list.
    C_ItemList items;
    asked = 0;
    EXPECT_TRUE(list.TryVisit([&asked] { return ++asked >= 3; }, [&](C_ItemList*& pods) {
        EXPECT_EQ(pods, nullptr);
        pods = &items;
    }));
    EXPECT_EQ(asked, 0);
    DeviceList::Hold hold(list);
    EXPECT_EQ(hold.Items(), &items);
}

TEST(DeviceList, AHoldIsRecursiveAndLetsGoAroundAWait) {
    wxCriticalSection lock;
    DeviceList list(lock);
    int asked = 0;
    DeviceList::Hold outer(list);
    {
        // As GetExtSysInfo during an attach's load, on the same thread.
        DeviceList::Hold inner(list);
    }
    EXPECT_FALSE(VisitFromOtherThread(list, asked));
    outer.Release();
    EXPECT_TRUE(VisitFromOtherThread(list, asked));
    outer.Take();
    EXPECT_FALSE(VisitFromOtherThread(list, asked));
    outer.Release();
    // Released twice, taken again once: the destructor leaves it free.
    outer.Release();
    EXPECT_TRUE(VisitFromOtherThread(list, asked));
}

// A visit without a stop never waits for a held list: one try, then false.
// On a free list it runs.
TEST(DeviceList, AVisitWithoutAStopTriesOnce) {
    wxCriticalSection lock;
    DeviceList list(lock);
    std::future<bool> visited;
    bool ran = false;
    {
        Holder holder(list);
        visited = std::async(std::launch::async, [&] {
            return list.TryVisit(nullptr, [&ran](C_ItemList*&) { ran = true; });
        });
        // The holder lets go only after this wait: a visit that waits for
        // the lock would still be waiting here.
        ASSERT_EQ(visited.wait_for(harbex::test::Scaled(std::chrono::milliseconds(5000))),
                  std::future_status::ready);
    }
    EXPECT_FALSE(visited.get());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(list.TryVisit(nullptr, [&ran](C_ItemList*&) { ran = true; }));
    EXPECT_TRUE(ran);
}
