"""Small real VOC datasets for the voc_to_json tests: images written with
Pillow, VOC annotation files, label lists and image-annotation lists."""

import os

from PIL import Image


def write_image(path, size=(32, 24), fmt=None):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    Image.new("RGB", size, (200, 30, 30)).save(path, format=fmt or "JPEG")
    return path


def voc_object(name, box, difficult="0"):
    """One <object> element; None for a part leaves that element out."""
    parts = ["<object>"]
    if name is not None:
        parts.append("<name>%s</name>" % name)
    if difficult is not None:
        parts.append("<difficult>%s</difficult>" % difficult)
    if box is not None:
        parts.append("<bndbox>")
        for tag, value in zip(("xmin", "ymin", "xmax", "ymax"), box):
            if value is not None:
                parts.append("<%s>%s</%s>" % (tag, value, tag))
        parts.append("</bndbox>")
    parts.append("</object>")
    return "".join(parts)


def write_voc(path, objects=(), extra=""):
    """A VOC annotation file; `objects` are (name, box) pairs or ready XML."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    body = "".join(o if isinstance(o, str) else voc_object(*o) for o in objects)
    with open(path, "w") as f:
        f.write("<annotation><filename>x.jpg</filename>"
                "<size><width>32</width><height>24</height><depth>3</depth></size>"
                "%s%s</annotation>" % (body, extra))
    return path


def write_text(path, text, newline=""):
    os.makedirs(os.path.dirname(str(path)) or ".", exist_ok=True)
    with open(path, "w", newline=newline) as f:
        f.write(text)
    return str(path)


def dataset(root, entries, labels=("background", "cat", "dog")):
    """Writes images and VOC files under `root` and returns (list, labels).

    `entries` are (image path, size or None for no image, objects) triples;
    each line of the list names the image and "Annotations/<n>.xml".
    """
    lines = []
    for n, (image, size, objects) in enumerate(entries):
        if size is not None:
            write_image(os.path.join(str(root), image), size)
        write_voc(os.path.join(str(root), "Annotations", "%d.xml" % n), objects)
        lines.append("%s Annotations/%d.xml\n" % (image, n))
    listing = write_text(os.path.join(str(root), "list.txt"), "".join(lines))
    label_file = write_text(os.path.join(str(root), "labels.txt"),
                            "".join(l + "\n" for l in labels))
    return listing, label_file
