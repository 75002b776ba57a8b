// Files kept in Blobs, mounted at /blob in the workbook's worker: the
// workbook and the writer's temporary files are as large as the list, and
// the module's own memory is fixed and small. A file is a row of 1 MiB
// chunks; a few of each file's chunks are held as bytes, the rest as
// Blobs, which the browser may keep on disk. Reading a chunk back (the
// writer copies its temporary files and patches the zip's headers) is done
// with FileReaderSync, which workers have.
/* global Module, FS, MEMFS */
const BLOB_CHUNK = 1 << 20;
// Chunks of a file held as bytes at a time: the one written, the one read.
const BLOB_HELD = 2;

const BLOBFS = {
  mount(mount) {
    const root = MEMFS.mount(mount);
    root.node_ops = Object.assign({}, root.node_ops, { mknod: BLOBFS.mknod });
    return root;
  },
  mknod(parent, name, mode, dev) {
    const node = MEMFS.node_ops.mknod(parent, name, mode, dev);
    if (FS.isFile(node.mode)) {
      node.node_ops = BLOBFS.file_ops;
      node.stream_ops = BLOBFS.stream_ops;
      // Each chunk: { blob, bytes, dirty }, bytes while held.
      node.chunks = [];
      node.held = [];
      node.usedBytes = 0;
    }
    return node;
  },
  // The chunk as bytes, held, and another let go to its Blob.
  hold(node, i) {
    let c = node.chunks[i];
    if (!c) c = node.chunks[i] = { blob: null, bytes: null, dirty: false };
    if (c.bytes) return c;
    c.bytes = new Uint8Array(BLOB_CHUNK);
    if (c.blob) c.bytes.set(new Uint8Array(new FileReaderSync().readAsArrayBuffer(c.blob)));
    node.held.push(i);
    if (node.held.length > BLOB_HELD) BLOBFS.release(node, node.held.shift());
    return c;
  },
  release(node, i) {
    const c = node.chunks[i];
    if (c.dirty) {
      const len = Math.min(BLOB_CHUNK, node.usedBytes - i * BLOB_CHUNK);
      c.blob = new Blob([c.bytes.subarray(0, Math.max(len, 0))]);
      c.dirty = false;
    }
    c.bytes = null;
  },
  // The whole file as one Blob, made of its chunks' Blobs.
  blobOf(path) {
    const node = FS.lookupPath(path).node;
    while (node.held.length) BLOBFS.release(node, node.held.shift());
    return new Blob(Array.from(node.chunks, (c) => (c ? c.blob : new Uint8Array(BLOB_CHUNK))));
  },
  file_ops: {
    getattr: (node) => MEMFS.node_ops.getattr(node),
    setattr(node, attr) {
      if (attr.size !== undefined) {
        // Only emptying a file is asked for (an open to write it anew).
        if (attr.size !== 0) throw new FS.ErrnoError(22 /* EINVAL */);
        node.chunks = [];
        node.held = [];
        node.usedBytes = 0;
      }
      const rest = Object.assign({}, attr);
      delete rest.size;
      MEMFS.node_ops.setattr(node, rest);
    },
  },
  stream_ops: {
    llseek: (stream, offset, whence) => MEMFS.stream_ops.llseek(stream, offset, whence),
    read(stream, buffer, offset, length, position) {
      const node = stream.node;
      const size = Math.max(0, Math.min(node.usedBytes - position, length));
      const to = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, size);
      for (let done = 0; done < size;) {
        const at = position + done;
        const i = Math.floor(at / BLOB_CHUNK);
        const from = at - i * BLOB_CHUNK;
        const n = Math.min(size - done, BLOB_CHUNK - from);
        to.set(BLOBFS.hold(node, i).bytes.subarray(from, from + n), done);
        done += n;
      }
      return size;
    },
    write(stream, buffer, offset, length, position) {
      const node = stream.node;
      const from = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
      for (let done = 0; done < length;) {
        const at = position + done;
        const i = Math.floor(at / BLOB_CHUNK);
        const to = at - i * BLOB_CHUNK;
        const n = Math.min(length - done, BLOB_CHUNK - to);
        const c = BLOBFS.hold(node, i);
        c.bytes.set(from.subarray(done, done + n), to);
        c.dirty = true;
        done += n;
      }
      node.usedBytes = Math.max(node.usedBytes, position + length);
      node.timestamp = Date.now();
      return length;
    },
  },
};

Module.preRun = [].concat(Module.preRun || [], () => {
  FS.mkdir("/blob");
  FS.mount(BLOBFS, {}, "/blob");
});
Module.blobOf = (path) => BLOBFS.blobOf(path);
