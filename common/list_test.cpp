#include "common/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

std::vector<int> values(const zmList &list)
{
    std::vector<int> out;
    const zmListNode *last = nullptr;
    for (const zmListNode *n = list.head; n; n = n->next) {
        out.push_back(*static_cast<int *>(n->data));
        last = n;
    }
    EXPECT_EQ(last, list.tail); // the tail is the last node reachable from the head
    return out;
}

TEST(List, AppendAndRemoveKeepHeadAndTail)
{
    int data[4] = {1, 2, 3, 4};
    zmList list;
    zmListInit(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    zmListNode *nodes[4];
    for (int i = 0; i < 4; i++)
        nodes[i] = zmListAppend(&list, &data[i]);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));

    zmListRemove(&list, nodes[3]); // the tail: its predecessor becomes the tail
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
    zmListRemove(&list, nodes[1]); // the middle
    EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
    zmListRemove(&list, nodes[0]); // the head
    EXPECT_EQ(values(list), (std::vector<int>{3}));
    zmListAppend(&list, &data[3]);
    EXPECT_EQ(values(list), (std::vector<int>{3, 4}));

    zmListNode foreign{&data[0], nullptr};
    zmListRemove(&list, &foreign); // not in the list: left alone
    EXPECT_EQ(values(list), (std::vector<int>{3, 4}));

    while (list.head)
        zmListRemove(&list, list.head);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(data[2], 3); // the data is the caller's
}

} // namespace
