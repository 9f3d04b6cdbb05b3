// The library's one container: a singly linked list of untyped data pointers
// with a tail for constant-time append. The list owns its nodes, never the
// data; callers traverse from head along next. A shared list is guarded by
// its owner's zmMutex.
#pragma once

struct zmListNode {
    void *data;
    zmListNode *next;
};

struct zmList {
    zmListNode *head;
    zmListNode *tail;
};

// A zero-filled node, NULL when memory is exhausted.
zmListNode *zmListNodeNew();
zmList *zmListInit(zmList *list);
// The new node, or NULL (list unchanged) when memory is exhausted.
zmListNode *zmListAppend(zmList *list, void *data);
// Unlinks and frees the node (not its data); a node not in the list is left alone.
void zmListRemove(zmList *list, zmListNode *node);
