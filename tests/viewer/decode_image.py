"""Independent decoder for the image-writer tests: decodes an image file with Pillow and writes its
pixels as raw 8-bit RGB rows (top row first) to a second file; prints format, width and height."""
import sys

from PIL import Image


def main():
    source, target = sys.argv[1], sys.argv[2]
    with Image.open(source) as image:
        fmt = image.format
        mode = image.mode
        rgb = image.convert("RGB")
        with open(target, "wb") as out:
            out.write(rgb.tobytes())
        print(fmt, mode, rgb.width, rgb.height)


if __name__ == "__main__":
    main()
