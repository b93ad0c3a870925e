#!/usr/bin/env python3
"""Zips folders into archives, as an outside writer of test containers.

Usage: zip_folder.py <archive> <folder> [<archive> <folder> ...]
Each archive gets every file under its folder, deflated, named by its path
relative to the folder with "/" between parts, in sorted order. One run
writes many archives, since starting Python dominates the time.
"""
import os
import sys
import zipfile


def zip_folder(archive, folder):
    names = []
    for root, _, files in os.walk(folder):
        for name in files:
            names.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name in sorted(names):
            out.write(os.path.join(folder, name), name)


def main():
    arguments = sys.argv[1:]
    for i in range(0, len(arguments) - 1, 2):
        zip_folder(arguments[i], arguments[i + 1])


if __name__ == "__main__":
    main()
