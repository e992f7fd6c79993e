// Decoders of the tests (libavcodec): what the simulated stream sends is
// decoded by an implementation other than the one that encoded it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <string>
#include <vector>

class MediaDecoder {
 public:
  // `name`: a libavcodec decoder ("opus", "pcm_mulaw", "g722", "h264"). Audio
  // decoders take the rate and channel count of the stream.
  explicit MediaDecoder(const char* name, int rate = 0, int channels = 0) {
    const AVCodec* codec = avcodec_find_decoder_by_name(name);
    if (codec == nullptr) return;
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    if (rate > 0) {
      context_->sample_rate = rate;
      av_channel_layout_default(&context_->ch_layout, channels);
    }
    if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~MediaDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  bool ready() const { return context_ != nullptr; }

  // Decodes one packet; false when the decoder refuses it.
  bool decode(const std::vector<unsigned char>& data) {
    if (!ready()) return false;
    padded_.assign(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded_.data(), data.data(), data.size());
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(data.size());
    if (avcodec_send_packet(context_, packet_) < 0) return false;
    return receive();
  }
  // Takes out what the decoder still holds back.
  bool flush() {
    if (!ready() || avcodec_send_packet(context_, nullptr) < 0) return false;
    return receive();
  }

  int frames() const { return frames_; }  // pictures or audio frames decoded
  int width() const { return width_; }    // of the last picture
  int height() const { return height_; }
  int lastSamples() const { return last_samples_; }  // per channel, of the last audio frame
  // Every audio sample so far, interleaved, scaled to 16-bit range.
  const std::vector<double>& samples() const { return samples_; }

 private:
  bool receive() {
    for (;;) {
      const int r = avcodec_receive_frame(context_, frame_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      ++frames_;
      if (frame_->width > 0) {
        width_ = frame_->width;
        height_ = frame_->height;
      } else {
        keepSamples();
      }
      av_frame_unref(frame_);
    }
  }

  void keepSamples() {
    const int channels = frame_->ch_layout.nb_channels;
    const int n = frame_->nb_samples;
    last_samples_ = n;
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) {
        double v = 0;
        switch (format) {
          case AV_SAMPLE_FMT_S16:
            v = reinterpret_cast<const int16_t*>(frame_->data[0])[i * channels + c];
            break;
          case AV_SAMPLE_FMT_S16P:
            v = reinterpret_cast<const int16_t*>(frame_->data[c])[i];
            break;
          case AV_SAMPLE_FMT_FLT:
            v = 32768.0 * reinterpret_cast<const float*>(frame_->data[0])[i * channels + c];
            break;
          case AV_SAMPLE_FMT_FLTP:
            v = 32768.0 * reinterpret_cast<const float*>(frame_->data[c])[i];
            break;
          default:
            break;
        }
        samples_.push_back(v);
      }
    }
  }

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<unsigned char> padded_;
  int frames_ = 0;
  int width_ = 0, height_ = 0;
  int last_samples_ = 0;
  std::vector<double> samples_;
};
