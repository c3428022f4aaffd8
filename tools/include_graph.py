#!/usr/bin/env python3
"""The module graph of src/, drawn from its #include lines.

A module is a header and its sources of the same name (walk.h, walk.cc);
a module depends on another when one of its files includes the other's
header. Prints each module with what it depends on, lowest first, and fails
(exit status 1) naming the modules of a cycle if there is one.

usage: tools/include_graph.py [--check] [SRC_DIR]   (default: src)
  --check  print nothing but a cycle (the build runs it so)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(src):
    graph = {}
    for folder, _, names in os.walk(src):
        for name in names:
            stem, ext = os.path.splitext(name)
            if ext not in ('.h', '.cc'):
                continue
            path = os.path.join(folder, name)
            module = os.path.relpath(os.path.join(folder, stem), src)
            deps = graph.setdefault(module, set())
            with open(path, encoding='utf-8') as f:
                for included in INCLUDE.findall(f.read()):
                    target = os.path.splitext(included)[0]
                    if os.path.exists(os.path.join(src, included)) and target != module:
                        deps.add(target)
    return graph


def find_cycle(graph):
    """A list of modules that form a cycle, or None."""
    state = {}  # 1: on the path, 2: done
    for start in sorted(graph):
        if start in state:
            continue
        path, stack = [], [(start, iter(sorted(graph[start])))]
        state[start] = 1
        path.append(start)
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                stack.pop()
                path.pop()
                state[node] = 2
            elif state.get(child) == 1:
                return path[path.index(child):] + [child]
            elif child not in state:
                state[child] = 1
                path.append(child)
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None


def layered(graph):
    """Modules in order, each after everything it depends on."""
    depth = {}

    def level(module):
        if module not in depth:
            depth[module] = 0
            depth[module] = 1 + max((level(d) for d in graph.get(module, ())), default=-1)
        return depth[module]

    return sorted(graph, key=lambda m: (level(m), m))


def main():
    args = sys.argv[1:]
    check = '--check' in args
    args = [a for a in args if a != '--check']
    src = args[0] if args else 'src'
    graph = modules(src)
    cycle = find_cycle(graph)
    if cycle:
        print('include cycle: ' + ' -> '.join(cycle), file=sys.stderr)
        return 1
    if check:
        return 0
    for module in layered(graph):
        deps = ', '.join(sorted(graph[module]))
        print(f'- {module}' + (f': {deps}' if deps else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main())
